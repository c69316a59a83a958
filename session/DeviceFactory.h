// Port names to devices: "sim" the built-in simulator, anything else a termios tty
// ("COMn" stands for /dev/ttyS(n-1)). A new device kind is one more case here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "port/Serialcomm.h"

// The device that `name` stands for; "sim" loads `simModelFile` (empty: the built-in model).
std::unique_ptr<TSerialDevice> CreateSerialDevice(const std::string& name, const std::string& simModelFile = {});

// A factory for TCommPort that creates devices as CreateSerialDevice does.
TSerialDeviceFactory PortDeviceFactory(std::string simModelFile = {});

// What a port name stands for, in words, for a report: the adapter udev describes (product,
// vendor:product id, serial number), the simulator, or "" when nothing is known of it.
std::string PortNameDescription(const std::string& name, const std::string& simModelFile = {});

// The simulator's model file (JSON text) of the ECU a communication log recorded, for
// `capture-to-model`. Warnings about the log go to warnings; throws EOrlavexError when the
// file cannot be read or holds no wake-up.
std::string CaptureModelJson(const std::string& logPath, std::vector<std::string>& warnings);
