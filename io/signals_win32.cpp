// Windows has no SIGINT, SIGTERM and SIGHUP to wait for in a thread: Ctrl-C ends the process as
// usual. The guard is then only its lock and its list of actions, which never run; an unnamed
// report vanishes with the process as ever, a named one is removed by its destructor.
#include "io/signals.h"

namespace corefit::io {

struct SignalGuard::Mask {};

SignalGuard::SignalGuard() = default;

SignalGuard::~SignalGuard() = default;

void SignalGuard::Watch(State&) {}

}  // namespace corefit::io
