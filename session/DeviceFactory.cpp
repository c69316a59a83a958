#include "session/DeviceFactory.h"

#include "sim/SimDevice.h"

std::unique_ptr<TSerialDevice> CreateSerialDevice(const std::string& name, const std::string& simModelFile) {
    if (name == "sim") return CreateSimulatorDevice(simModelFile);
    return CreateTermiosDevice();
}

TSerialDeviceFactory PortDeviceFactory(std::string simModelFile) {
    return [simModelFile = std::move(simModelFile)](const std::string& name) {
        return CreateSerialDevice(name, simModelFile);
    };
}

std::string CaptureModelJson(const std::string& logPath, std::vector<std::string>& warnings) {
    return EcuModelToJson(LoadCaptureFile(logPath, TEcuModel::Default(), warnings));
}
