#include "app/cli.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/argument_check.h"
#include "app/command.h"
#include "app/help_text.h"
#include "app/output.h"
#include "app/provenance.h"
#include "app/version.h"
#include "error/error.h"
#include "io/signals.h"
#include "io/system.h"
#include "search/pool.h"

namespace corefit {
namespace {

// Whether the command line is one of a command that starts its threads early with the default
// number of workers, seen before it is parsed: its command first, no argument that starts with
// --jobs (a value that does is taken for the option; the threads then start after the parse) and
// no request for help.
bool StartsAtOnce(std::span<const std::string_view> args) {
  if (args.empty()) return false;
  const CommandRow* command = FindCommand(args.front());
  if (command == nullptr || !command->starts_early) return false;
  for (const std::string_view argument : args.subspan(1)) {
    if (argument.starts_with("--jobs") || argument == "--help" || argument == "-h") return false;
  }
  return true;
}

}  // namespace

int RunCommandLine(int argc, const char* const* argv) {
  // A reader of standard output that has gone makes writes fail with EPIPE instead of ending the
  // process, so that a requested report is still finished and put in place.
  io::IgnoreBrokenPipes();
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  // The signal guard and the worker threads, only for the commands that fit, the guard first:
  // every thread then leaves SIGINT, SIGTERM and SIGHUP to it. The guard lives as long as the
  // process. A command that starts early without --jobs starts both at once, so that the threads
  // start while the command line is parsed and the values are read; otherwise they start once
  // it has parsed.
  std::optional<io::SignalGuard> signals;
  std::optional<WorkerPool> pool;
  const auto start = [&](const GivenOptions* given) {
    if (!signals) signals.emplace().KeepUntilExit();
    if (!pool) pool.emplace(given == nullptr ? DefaultWorkers() : Jobs(*given));
  };
  if (StartsAtOnce(args)) start(nullptr);
  try {
    const ParsedArguments parsed = ParseArguments(args, CommandShapes());
    if (parsed.problem) throw Error(parsed.problem->message, parsed.problem->help);
    const CommandRow* command = parsed.command ? FindCommand(parsed.command->name) : nullptr;
    if (parsed.version) return Status(Show("corefit " COREFIT_VERSION "\n"));
    if (parsed.help) return Status(Show(command ? command->help() : MainHelp()));
    if (command == nullptr) throw Error("no command given", HintOf(""));
    // The command line as the report shows it, under the program's own name.
    std::vector<std::string_view> line = {"corefit"};
    line.insert(line.end(), args.begin(), args.end());
    const std::string provenance =
        Provenance(COREFIT_VERSION, std::chrono::system_clock::now(), line);
    const GivenOptions given(parsed.values, parsed.positionals);
    if (command->fits) start(&given);
    return Status(command->run({.given = given,
                                .signals = signals ? &*signals : nullptr,
                                .pool = pool ? &*pool : nullptr,
                                .provenance = provenance}));
  } catch (const Error& e) {
    Message(e.what());
    if (!e.hint().empty()) {
      std::fprintf(stderr, "Try '%s' for more information.\n", e.hint().c_str());
    }
    return Status(e.status());
  } catch (const std::bad_alloc&) {
    // The report, if any, is left as it was; the records written so far stay.
    Message("out of memory");
    return Status(ExitStatus::kNotFitted);
  } catch (const std::exception& e) {
    Message(e.what());
    return Status(ExitStatus::kNotFitted);
  }
}

}  // namespace corefit
