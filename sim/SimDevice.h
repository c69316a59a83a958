// The built-in ECU simulator behind the port name "sim".
#pragma once

#include <memory>
#include <string>

#include "line/Serialcomm.h"

// A simulator device with the current default model (see SetSimulatorModelFile).
std::unique_ptr<TSerialDevice> CreateSimulatorDevice();

// The ECU model file the next "sim" device loads; empty for the built-in model.
void SetSimulatorModelFile(const std::string& path);
