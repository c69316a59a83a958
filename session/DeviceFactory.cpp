#include "session/DeviceFactory.h"

#include <filesystem>
#include <system_error>

#include "port/SerialPorts.h"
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

std::string PortNameDescription(const std::string& name, const std::string& simModelFile) {
    if (name == "sim") {
        return "simulated K-line and ECU in this program (" +
               (simModelFile.empty() ? std::string("built-in model") : "model " + simModelFile) + ")";
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path wanted = fs::canonical(DevicePathForPortName(name), ec);
    if (ec) return {};
    for (const TPortInfo& port : FindSerialPorts()) {
        std::error_code ec2;
        if (fs::canonical(port.DevNode, ec2) != wanted || ec2) continue;
        std::string text = PortDescription(port);
        if (!port.VendorId.empty()) text += (text.empty() ? "" : ", ") + ("USB " + port.VendorId + ":" + port.ProductId);
        if (!port.Serial.empty()) text += ", serial number " + port.Serial;
        return text;
    }
    return {};
}

std::string CaptureModelJson(const std::string& logPath, std::vector<std::string>& warnings) {
    return EcuModelToJson(LoadCaptureFile(logPath, TEcuModel::Default(), warnings));
}
