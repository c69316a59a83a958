#include "port/Serialcomm.h"

#include <cerrno>
#include <system_error>

#include "port/PortErrors.h"


namespace {

const char* StepText(uint8_t code) {
    switch (code) {
    case ceSetBaudRate: return "cannot set the baud rate";
    case cePortIsOpen: return "the port is open";
    case cePortNotOpen: return "the port is not open";
    case ceOpen: return "cannot open the port";
    case ceClose: return "cannot close the port";
    case cePurge: return "cannot purge the port";
    case ceFlush: return "cannot flush the port";
    case ceGetState: return "cannot read the port settings";
    case ceSetState: return "cannot apply the port settings";
    case ceSetupComm: return "cannot set the port buffers";
    case ceSetTimeouts: return "cannot set the port time-outs";
    case ceEscape: return "cannot set a modem or break line";
    default: return "failure";
    }
}

}  // namespace

ECommError::ECommError(uint8_t code, uint32_t systemError, const std::string& port, const std::string& explanation)
    : Code(code), SystemError(systemError), Port(port), Explanation(explanation) {
    Message = "Serial port error " + std::to_string(code) + ": " + StepText(code);
    if (!port.empty()) Message += " on " + port;
    if (systemError != 0)
        Message += " (" + std::system_category().message(static_cast<int>(systemError)) + ")";
    if (!explanation.empty()) Message += ": " + explanation;
}

ECommError TCommPort::Error(uint8_t code, int err) const {
    const std::string path = DevicePathForPortName(Name);
    const std::string port = path == Name ? Name : Name + " (" + path + ")";
    // The simulator and other devices without a path have nothing to explain.
    const bool hasPath = !path.empty() && path[0] == '/';
    return ECommError(code, static_cast<uint32_t>(err), port, err != 0 && hasPath ? ExplainPortError(path, err) : "");
}

std::string DevicePathForPortName(const std::string& name) {
    if (name.size() < 4) return name;
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'M') return name;
    long number = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || i > 8) return name;
        number = number * 10 + (name[i] - '0');
    }
    if (number < 1) return name;
    return "/dev/ttyS" + std::to_string(number - 1);
}

TCommPort::TCommPort() = default;

TCommPort::TCommPort(TSerialDeviceFactory factory) : Factory(std::move(factory)) {}

TCommPort::~TCommPort() {
    try {
        Close();
    } catch (...) {
        // The device's own destructor still releases the descriptor.
    }
    Device.reset();
    OpenFlag = false;
}

void TCommPort::SetDeviceFactory(TSerialDeviceFactory factory) { Factory = std::move(factory); }

void TCommPort::Open() {
    if (OpenFlag) return;
    std::unique_ptr<TSerialDevice> device = Factory ? Factory(Name) : CreateTermiosDevice();
    if (!device) throw Error(ceOpen, ENODEV);
    if (int err = device->Open(DevicePathForPortName(Name))) throw Error(ceOpen, err);
    if (int err = device->SaveSettings()) {
        device->Close();
        throw Error(ceGetState, err);
    }
    if (int err = device->ApplySettings(Current)) {
        device->Close();
        throw Error(ceSetState, err);
    }
    Device = std::move(device);
    OpenFlag = true;
}

void TCommPort::Close() {
    if (!OpenFlag) return;
    if (int err = Device->RestoreSettings()) {
        // A device that is gone (an adapter pulled out) can never be restored: release it,
        // or the port could neither be closed nor opened again until the program ends.
        if (IsDeviceGoneError(err)) {
            Device->Close();
            Device.reset();
            OpenFlag = false;
        }
        throw Error(ceSetState, err);
    }
    // A descriptor is released even when close reports an error, so the port is
    // closed either way; keeping it "open" would leave a stale descriptor number.
    int err = Device->Close();
    Device.reset();
    OpenFlag = false;
    if (err) throw Error(ceClose, err);
}

bool TCommPort::DeviceGone() const { return OpenFlag && Device && IsDeviceGoneError(Device->CheckPresent()); }

void TCommPort::SetBaudRate(int32_t rate) {
    int32_t old = Current.BaudRate;
    Current.BaudRate = rate;
    if (!OpenFlag) return;
    if (int err = Device->ApplySettings(Current)) {
        Current.BaudRate = old;
        throw Error(ceSetBaudRate, err);
    }
}

void TCommPort::Purge() {
    if (!OpenFlag) throw Error(cePortNotOpen, 0);
    if (int err = Device->Purge()) throw Error(cePurge, err);
}

void TCommPort::Flush() {
    if (!OpenFlag) throw Error(cePortNotOpen, 0);
    if (int err = Device->Flush()) throw Error(ceFlush, err);
}

void TCommPort::SetPortName(const std::string& name) {
    if (OpenFlag) throw Error(cePortIsOpen, 0);
    Name = name;
}

int32_t TCommPort::EscapeFunction(int32_t code) {
    if (!OpenFlag) throw Error(cePortNotOpen, 0);
    if (int err = Device->Escape(code)) throw Error(ceEscape, err);
    return 1;
}

void TCommPort::SetDTR() {
    Current.Dtr = true;
    EscapeFunction(escSetDTR);
}

void TCommPort::ClearDTR() {
    Current.Dtr = false;
    EscapeFunction(escClrDTR);
}

void TCommPort::SetRTS() {
    Current.Rts = true;
    EscapeFunction(escSetRTS);
}

void TCommPort::ClearRTS() {
    Current.Rts = false;
    EscapeFunction(escClrRTS);
}

void TCommPort::SetBreak() { EscapeFunction(escSetBreak); }

void TCommPort::ClearBreak() { EscapeFunction(escClrBreak); }
