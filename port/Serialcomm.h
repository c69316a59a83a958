// The serial port: name, settings, open/close, purge/flush, modem and break lines,
// and the raw non-blocking byte I/O that the line layer builds its reads and writes on.
//
// Errors come in two levels:
// - A device (TSerialDevice) returns them: 0 on success or an errno value; its
//   non-blocking I/O the number of bytes moved or -errno; its waits 1 (ready), 0 (deadline)
//   or -errno. What a device cannot do at all, such as the self-test's questions, is
//   ENOTSUP: "cannot tell", not a failure of the port. A device that went away answers
//   EIO, ENXIO or ENODEV (IsDeviceGoneError), a hung-up tty's read too, never "no bytes".
// - The port (TCommPort) throws them: every step that fails throws ECommError with the
//   step's code (ceOpen, cePurge, ...), the errno (0 when the step was asked in the wrong
//   state, such as cePortNotOpen), the port's name, and what the errno means for that
//   device where there is something to say (PortErrors.h). A step that throws leaves the
//   port as it was before the step; only Close of a device that is gone (EIO, ENXIO,
//   ENODEV) lets it go although its settings could not be restored.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

// A failing step of the port, with the system's error value (errno).
class ECommError : public std::exception {
public:
    // port: the port's name as the user gave it; explanation: what to do about it.
    ECommError(uint8_t code, uint32_t systemError, const std::string& port = {}, const std::string& explanation = {});
    uint8_t Code;
    uint32_t SystemError;
    std::string Port;
    std::string Explanation;
    const char* what() const noexcept override { return Message.c_str(); }

private:
    std::string Message;
};

// Failing-step codes.
enum : uint8_t {
    ceSetBaudRate = 1,
    cePortIsOpen = 6,
    cePortNotOpen = 7,
    ceOpen = 8,
    ceClose = 11,
    cePurge = 12,
    ceFlush = 13,
    ceGetState = 14,
    ceSetState = 15,
    ceSetupComm = 16,
    ceSetTimeouts = 17,
    ceEscape = 19,
};

// Escape codes of EscapeFunction.
enum : int32_t {
    escSetRTS = 3,
    escClrRTS = 4,
    escSetDTR = 5,
    escClrDTR = 6,
    escSetBreak = 8,
    escClrBreak = 9,
};

// What the port applies to the device.
struct TLineSettings {
    int32_t BaudRate = 10400;
    bool Dtr = false;  // DTR asserted
    bool Rts = false;  // RTS asserted
};

using TSteadyClock = std::chrono::steady_clock;

// One device behind a port name: a termios tty or the built-in simulator.
// Every operation returns 0 on success or an errno value.
class TSerialDevice {
public:
    virtual ~TSerialDevice() = default;
    virtual int Open(const std::string& name) = 0;
    virtual int SaveSettings() = 0;                                // settings found at open
    virtual int ApplySettings(const TLineSettings& settings) = 0;  // rate, 8N1 raw, DTR/RTS
    virtual int RestoreSettings() = 0;                             // back to the saved ones
    virtual int Close() = 0;
    virtual int Purge() = 0;  // drop both directions' buffers
    virtual int Flush() = 0;  // wait until all output is sent
    virtual int Escape(int32_t code) = 0;  // escSet/Clr RTS, DTR, Break
    // Non-blocking I/O: bytes moved (0 when none can move now), or -errno.
    virtual long ReadSome(uint8_t* dest, size_t max) = 0;
    virtual long WriteSome(const uint8_t* src, size_t n) = 0;
    // Block until the device is readable/writable, or the deadline passes.
    // Return 1 ready, 0 deadline, -errno on failure.
    virtual int WaitReadable(TSteadyClock::time_point deadline) = 0;
    virtual int WaitWritable(TSteadyClock::time_point deadline) = 0;
    // The descriptor for poll(), or -1 when the device has none.
    virtual int Fd() const { return -1; }
    // 0 while the device still answers a read of its settings, else the errno (EIO, ENXIO
    // or ENODEV: it went away).
    virtual int CheckPresent() { return 0; }

    // What the adapter self-test asks; a device that cannot tell returns ENOTSUP.
    // The rate the driver runs now, which may be a rounded form of the one asked for.
    virtual int ReadBaudRate(int32_t& rate) {
        (void)rate;
        return ENOTSUP;
    }
    // on: a received break or framing error reads as a zero byte; off: dropped (the usual).
    // Applying settings switches it off again.
    virtual int ShowBreaks(bool on) {
        (void)on;
        return ENOTSUP;
    }
    // Breaks and framing errors the driver has counted since it was loaded.
    virtual int LineErrorCounts(int64_t& breaks, int64_t& framing) {
        (void)breaks;
        (void)framing;
        return ENOTSUP;
    }
    // A pseudo-terminal has no UART: it only stores the rate and ignores break.
    virtual bool IsPseudoTerminal() const { return false; }
};

// Creates the device that a port name stands for. The port knows only the termios tty;
// other kinds (the simulator) come from above through a factory (session/DeviceFactory.h).
using TSerialDeviceFactory = std::function<std::unique_ptr<TSerialDevice>(const std::string& name)>;
// A termios tty device (not yet opened).
std::unique_ptr<TSerialDevice> CreateTermiosDevice();
// The device path a port name names ("COM3" -> "/dev/ttyS2"); other names stand as they are.
std::string DevicePathForPortName(const std::string& name);

class TCommPort {
public:
    TCommPort();
    // A port whose names become devices through `factory` (no factory: termios ttys).
    explicit TCommPort(TSerialDeviceFactory factory);
    ~TCommPort();
    TCommPort(const TCommPort&) = delete;
    TCommPort& operator=(const TCommPort&) = delete;

    void Open();
    void Close();
    void SetBaudRate(int32_t rate);
    void Purge();
    void Flush();
    void SetPortName(const std::string& name);
    std::string PortName() const { return Name; }
    bool IsOpen() const { return OpenFlag; }
    // The open device went away (it no longer answers a read of its settings); the path
    // may still be there for a moment, or already name another device.
    bool DeviceGone() const;
    int32_t EscapeFunction(int32_t code);
    void SetDTR();
    void ClearDTR();
    void SetRTS();
    void ClearRTS();
    void SetBreak();
    void ClearBreak();

    const TLineSettings& Settings() const { return Current; }
    // The open device, or null; the line layer reads and writes through it.
    TSerialDevice* Handle() const { return Device.get(); }
    // Replaces how names become devices (tests, the simulator with a chosen model).
    void SetDeviceFactory(TSerialDeviceFactory factory);

private:
    bool OpenFlag = false;
    std::string Name = "COM1";
    TLineSettings Current;
    std::unique_ptr<TSerialDevice> Device;
    TSerialDeviceFactory Factory;

    // The error of a failing step, naming the port and, with a system error, what it means.
    ECommError Error(uint8_t code, int err) const;
};
