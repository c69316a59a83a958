// The ports of the command line: the list (`orlavex-cli ports`) and the port a session
// takes when --port is not given.
#pragma once

#include <string>
#include <vector>

#include "port/SerialPorts.h"

namespace Cli {

struct TPortChoice {
    std::string Port;  // the name to open
    std::string Note;  // what the user is told about the choice
};

// Without --port a session takes the only USB serial adapter, never a ttyS port, which
// may be the system's console. Throws TUsageError, listing the ports, when there is not
// exactly one.
TPortChoice ChooseSessionPort(const std::vector<TPortInfo>& ports);

// Fills an empty `port` with the session's choice among the ports found, telling the user
// on stderr which one it took.
void ChoosePortWhenNone(std::string& port);

}  // namespace Cli

// `orlavex-cli ports`: one line per serial device, tab-separated. Returns the exit status.
int CliPorts(const std::vector<std::string>& args);
