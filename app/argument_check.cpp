/*
 * Turns the words of a command line into values by option name, or into one problem with advice on
 * how to type the line. ParseArguments settles help and version first, then looks up the first
 * word among the command shapes: a match goes to CheckCommand, which walks the words from left to
 * right, anything else to FindSlip, which tries to build a corrected line. Both use Closest for
 * misspelt words, and the first slip ends the work. The result points into the command shapes, for
 * its command and its option names, so these must outlive it.
 */
#include "app/argument_check.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "text/escape.h"

namespace corefit {
namespace {

using text::ShownValue;

std::string Lower(std::string_view text) {
  std::string lower(text);
  // std::tolower is not defined for negative values, which a plain char above 127 may have, hence
  // the cast.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The optimal string alignment distance: letters added, dropped or changed, and two neighbours
// swapped, each one step.
std::size_t Distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i letters of `a` and the first j of `b`. Row and
  // column 0 stand for an empty word, reached by dropping or adding every letter.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // Two swapped neighbours cost one step on top of the words before them: "knee" against
      // "kene" takes d[1][1] + 1 = 1 at i = j = 3, where two changes would make 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// An option word: a dash not followed by a digit or a point, which would make a negative number.
bool IsOption(std::string_view arg) {
  // A lone "-" counts as a plain argument, and so do "-5" and "-.5".
  if (arg.size() < 2 || arg[0] != '-') return false;
  const char next = arg[1];
  return !(std::isdigit(static_cast<unsigned char>(next)) || next == '.');
}

// An argument as it has to be typed in a shell: quoted when it holds a blank.
std::string Typed(std::string_view arg) {
  std::string typed(arg);
  if (arg.find_first_of(" \t") != std::string_view::npos) typed.insert(0, 1, '"').push_back('"');
  return typed;
}

// The words joined into one command line to show, cut when long.
std::string CommandLine(const std::vector<std::string>& words) {
  constexpr std::size_t kLongest = 120;
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += Typed(word);
  }
  if (line.size() > kLongest) line = line.substr(0, kLongest) + " ...";
  return line;
}

std::string Help(std::string_view command) {
  return command.empty() ? "corefit --help" : "corefit " + std::string(command) + " --help";
}

std::string_view OptionName(std::string_view arg) {
  // Without a '=' find gives npos and the whole argument is the name; "--knee=0.3,20" gives
  // "--knee".
  return arg.substr(0, arg.find('='));
}

const OptionShape* FindOption(const CommandShape& command, std::string_view name) {
  for (const OptionShape& option : command.options) {
    // The address inside command.options is handed out, since CheckCommand tells options apart by
    // pointer.
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::vector<std::string_view> OptionNames(const CommandShape& command) {
  std::vector<std::string_view> names;
  for (const OptionShape& option : command.options) names.push_back(option.name);
  return names;
}

std::string Listed(const std::vector<std::string_view>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is joined by "and", the others by commas: "a, b and c".
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

std::string Usage(const OptionShape& option) {
  std::string usage(option.name);
  if (!option.form.empty()) usage.append(" ").append(option.form);
  return usage;
}

// The values a user split into several arguments, or a value with blanks left unquoted.
std::string StrayAdvice(const OptionShape& option, std::string_view value,
                        const std::vector<std::string_view>& strays) {
  // The same words under two readings: one value with blanks in it, and several values that lacked
  // their commas. The count of commas decides which one fits the option.
  std::string spaced(value), joined(value);
  for (const std::string_view stray : strays) {
    spaced.append(" ").append(stray);
    joined.append(",").append(stray);
  }
  const auto commas = [](const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), ','));
  };
  const std::string name(option.name);
  // Quoting is advised only if the blanks complete the value. For an option of two values, "0.3
  // T,20" falls apart into "0.3" and "T,20"; "0.3" has no comma, the spaced text has one, so the
  // advice is to quote it.
  const bool short_of_values = option.values == 1 || commas(std::string(value)) + 1 < option.values;
  if (short_of_values && commas(spaced) + 1 == option.values) {
    return "a value with blanks must be quoted: " + name + " " + Typed(spaced);
  }
  // "--knee 0.3 20" with two values ends here: spaced has no comma, but joined is "0.3,20" with
  // the one comma needed.
  if (option.values > 1 && commas(joined) + 1 == option.values) {
    return name + " takes its " + std::to_string(option.values) +
           " values in one argument, separated by " + (option.values == 2 ? "a comma" : "commas") +
           ": " + name + " " + joined;
  }
  // Neither reading gives the right count, so the first stray word is named; `strays` must
  // therefore not be empty.
  return "unexpected argument " + ShownValue(strays.front()) + " after " + name + " " +
         Typed(value) + " (" + Usage(option) + " takes one argument)";
}

std::optional<ArgumentProblem> CheckCommand(std::span<const std::string_view> args,
                                            const CommandShape& command,
                                            std::span<const CommandShape> commands,
                                            ParsedArguments& parsed) {
  // `parsed` is filled during the walk, so it holds a part of the line when a problem is returned;
  // ParseArguments clears it then.
  const std::string help = Help(command.name);
  const std::string of = "corefit " + std::string(command.name);
  std::vector<const OptionShape*> seen;
  std::size_t positionals = 0;
  // args[0] is the command's own name.
  std::size_t i = 1;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    if (!IsOption(arg)) {
      // Plain arguments fill the command's places first, wherever they stand between the options;
      // one too many is a slip.
      if (positionals < command.positionals) {
        parsed.positionals.emplace_back(arg);
        ++positionals;
        ++i;
        continue;
      }
      if (command.options.empty()) {
        return ArgumentProblem{"unexpected argument " + ShownValue(arg) + ": " + of +
                                   " takes one " + std::string(command.positional_form),
                               help};
      }
      return ArgumentProblem{"unexpected argument " + ShownValue(arg) + ": " + of +
                                 " takes its values after options, such as " +
                                 Usage(command.options.front()),
                             help};
    }
    const std::string_view name = OptionName(arg);
    const OptionShape* option = FindOption(command, name);
    if (option == nullptr) {
      const std::vector<std::string_view> names = OptionNames(command);
      // A near miss among the command's own options goes before an exact match in another command,
      // and the full list is the last resort.
      const std::string_view closest = Closest(name, names);
      if (!closest.empty()) {
        return ArgumentProblem{"unknown option " + ShownValue(name) + ": did you mean \"" +
                                   std::string(closest) + "\"?",
                               help};
      }
      for (const CommandShape& other : commands) {
        // Commands are compared by address, so `command` has to be an element of `commands`, not a
        // copy.
        if (&other != &command && FindOption(other, name) != nullptr) {
          return ArgumentProblem{std::string(name) + " is an option of corefit " +
                                     std::string(other.name) + ", not of " + of,
                                 help};
        }
      }
      return ArgumentProblem{"unknown option " + ShownValue(name) + " (the options of " + of +
                                 " are " + Listed(names) + ")",
                             help};
    }
    // Tested before the value is read, so a second "--knee" at the end of the line is told as a
    // repeat and not as lacking its value.
    if (!option->repeatable && std::find(seen.begin(), seen.end(), option) != seen.end()) {
      return ArgumentProblem{std::string(name) + " is given more than once: give it once", help};
    }
    seen.push_back(option);
    ++i;
    if (option->form.empty()) {
      // Even an empty value, as in "--flag=", is refused for a flag.
      if (arg.find('=') != std::string_view::npos) {
        return ArgumentProblem{
            std::string(name) + " takes no value: give " + std::string(name) + " alone", help};
      }
      parsed.values.emplace_back(option->name, "1");
      continue;
    }

    std::string_view value;
    // The first '=' splits name and value, so a value may hold more of them: "--name=a=b" gives
    // "a=b".
    if (const std::size_t equals = arg.find('='); equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else {
      // The next word is not taken when it looks like an option, while "-0.5" passes as a number.
      // A value such as "-x" can still be given as "--name=-x".
      if (i == args.size() || IsOption(args[i])) {
        return ArgumentProblem{std::string(name) + " needs its value: " + Usage(*option), help};
      }
      value = args[i++];
    }
    if (value.empty() && !option->allow_empty) {
      return ArgumentProblem{std::string(name) + " has an empty value: give " + Usage(*option) +
                                 ", or leave the option out",
                             help};
    }
    if (option->check != nullptr) {
      if (const std::optional<std::string> refused = option->check(value)) {
        return ArgumentProblem{std::string(name) + ": " + *refused, help};
      }
    }
    parsed.values.emplace_back(option->name, std::string(value));
    std::vector<std::string_view> strays;
    // Looks ahead without moving i, so that words which are no strays are met again by the walk as
    // plain arguments.
    for (std::size_t j = i; j < args.size() && !IsOption(args[j]); ++j) strays.push_back(args[j]);
    // A command's own plain arguments may follow an option (corefit batch --format json FILE);
    // those beyond them are told as unexpected when the walk reaches them.
    if (command.positionals == positionals && !strays.empty()) {
      return ArgumentProblem{StrayAdvice(*option, value, strays), help};
    }
  }
  // Required options are looked at after the walk, so a slip in what was typed is told before
  // something left out. The first one missing is named, and the message lists all required ones.
  const OptionShape* missing = nullptr;
  for (const OptionShape& option : command.options) {
    if (!option.required) continue;
    if (!missing && std::find(seen.begin(), seen.end(), &option) == seen.end()) missing = &option;
  }
  if (missing) {
    std::vector<std::string> usages;
    for (const OptionShape& option : command.options) {
      if (option.required) usages.push_back(Usage(option));
    }
    // These views point into `usages`, which must be complete by now: a later push_back could move
    // its strings.
    const std::vector<std::string_view> listed(usages.begin(), usages.end());
    return ArgumentProblem{
        std::string(missing->name) + " is required: " + of + " needs " + Listed(listed), help};
  }
  if (command.positional_required && positionals < command.positionals) {
    return ArgumentProblem{std::string(command.positional_form) + " is required: " + of +
                               " needs " + std::string(command.positional_form),
                           help};
  }
  return std::nullopt;
}

// The slip of a line whose first word is no command.
std::optional<ArgumentProblem> FindSlip(std::span<const std::string_view> args,
                                        std::span<const CommandShape> commands);

}  // namespace

std::string_view Closest(std::string_view word, std::span<const std::string_view> names) {
  // Both sides are compared in lower case, so a wrong case costs no step. The result is a view
  // from `names`, not a copy.
  const std::string lower = Lower(word);
  // Short words allow one slip, longer ones two (not counting leading dashes).
  const std::size_t letters = lower.size() - std::min(lower.find_first_not_of('-'), lower.size());
  const std::size_t allowed = letters < 3 ? 0 : letters <= 4 ? 1 : 2;
  std::string_view best;
  // Starting one above the limit with a strict comparison accepts a distance up to `allowed`, and
  // of equally close names the first one wins.
  std::size_t best_distance = allowed + 1;
  for (const std::string_view name : names) {
    const std::size_t distance = Distance(lower, Lower(name));
    if (distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<ArgumentProblem> CheckArguments(std::span<const std::string_view> args,
                                              std::span<const CommandShape> commands) {
  return ParseArguments(args, commands).problem;
}

ParsedArguments ParseArguments(std::span<const std::string_view> args,
                               std::span<const CommandShape> commands) {
  ParsedArguments parsed;
  if (args.empty()) return parsed;
  const std::string_view first = args.front();
  // The whole line is scanned before any check, so help is given even when other arguments are
  // wrong, and also where "--help" stands in the place of a value.
  for (const std::string_view arg : args) {
    parsed.help = parsed.help || arg == "-h" || arg == "--help";
    parsed.version = parsed.version || arg == "--version";
  }
  if (parsed.help || parsed.version) {
    // Help wins when both are asked for.
    parsed.version = !parsed.help;
    for (const CommandShape& command : commands) {
      if (command.name == first) parsed.command = &command;
    }
    return parsed;
  }
  for (const CommandShape& command : commands) {
    if (command.name != first) continue;
    parsed.command = &command;
    parsed.problem = CheckCommand(args, command, commands, parsed);
    if (parsed.problem) {
      // The problem is taken out before the reset, which would destroy it; the reset drops the
      // command and the values gathered so far.
      const ArgumentProblem problem = std::move(*parsed.problem);
      parsed = {};
      parsed.problem = problem;
    }
    return parsed;
  }
  // FindSlip returns a problem on each of its paths, so a line without a known command does not
  // pass as parsed.
  parsed.problem = FindSlip(args, commands);
  return parsed;
}

namespace {

std::optional<ArgumentProblem> FindSlip(std::span<const std::string_view> args,
                                        std::span<const CommandShape> commands) {
  const std::string_view first = args.front();

  std::vector<std::string> words(args.begin(), args.end());
  if (IsOption(first)) {
    // Options without their command: the command whose option it is.
    const std::string_view name = OptionName(first);
    for (const CommandShape& command : commands) {
      const std::vector<std::string_view> names = OptionNames(command);
      const std::string_view closest = Closest(name, names);
      if (closest.empty() || command.options.empty()) continue;
      // Both words go to the front, so the command is inserted before the program's name to end up
      // behind it.
      words.insert(words.begin(), std::string(command.name));
      words.insert(words.begin(), "corefit");
      return ArgumentProblem{
          "options come after a command: did you mean \"" + CommandLine(words) + "\"?",
          Help(command.name)};
    }
    return ArgumentProblem{"unknown option " + ShownValue(name) +
                               " (corefit's own options are --help and --version; the others "
                               "come after a command)",
                           Help("")};
  }
  std::vector<std::string_view> names;
  for (const CommandShape& command : commands) names.push_back(command.name);
  std::string_view suggested = Closest(first, names);
  std::vector<std::string> corrected = words;
  if (suggested.empty()) {
    // A catalogue given without its command.
    const std::string lower = Lower(first);
    // Lower case lets "Steel.CSV" count too, and the length test leaves out a bare ".csv". The
    // line is kept whole behind the new word: "corefit batch Steel.CSV".
    if (lower.size() > 4 && lower.substr(lower.size() - 4) == ".csv") {
      suggested = "batch";
      corrected.insert(corrected.begin(), "batch");
    }
  } else {
    // Only the first word is replaced; the rest is shown as it was typed.
    corrected.front() = std::string(suggested);
  }
  std::string message =
      "unknown command " + ShownValue(first) + " (the commands are " + Listed(names) + ")";
  if (!suggested.empty()) {
    corrected.insert(corrected.begin(), "corefit");
    message += ": did you mean \"" + CommandLine(corrected) + "\"?";
  }
  return ArgumentProblem{message, Help("")};
}

}  // namespace
}  // namespace corefit
