// Why a serial port failed, in words the user can act on: who owns the device, who
// holds it, whether it is gone.
#pragma once

#include <string>

// The explanation added to a port error on devicePath with errno err; empty when there
// is nothing to add. procRoot is where the processes are listed (/proc).
std::string ExplainPortError(const std::string& devicePath, int err, const std::string& procRoot = "/proc");

// The program that has devicePath open, as "name (pid N)", or empty when none is found
// (or it may not be looked at). Looks through procRoot/<pid>/fd.
std::string PortHolder(const std::string& devicePath, const std::string& procRoot = "/proc");

// The device went away (an adapter pulled out, a pseudo-terminal's other end closed):
// waiting for it to come back is the answer, not a fault of the settings.
bool IsDeviceGoneError(int err);
