#include "sim/SimDevice.h"

std::unique_ptr<TSerialDevice> CreateSimulatorDevice() { return nullptr; }
void SetSimulatorModelFile(const std::string&) {}
