// Linked into every window test program: the whole program runs under the shared
// watchdog, so a window wait that never ends fails the program instead of the run.
#include <cstdlib>
#include <string>

#include "tests/support/WatchdogSupport.h"

namespace {

// Seconds the program may take (ORLAVEX_PROGRAM_LIMIT_S); the runner's own limit is 300 s.
long LimitSeconds() {
    const char* text = std::getenv("ORLAVEX_PROGRAM_LIMIT_S");
    const long value = text ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 ? value : 280;
}

TWatchdog ProgramDog("test program", TWatchdog::TMs(LimitSeconds() * 1000), nullptr, TWatchdog::TMs(0));

}  // namespace
