// The serial devices of this computer: what each is (USB vendor and product, driver,
// serial number) and its stable name, as udev knows them; and the watch for adapters
// being plugged in or out. The parsing and wording are apart from the udev calls, so
// that they can be tested with made-up devices.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct TPortInfo {
    std::string KernelName;  // ttyUSB0
    std::string DevNode;     // /dev/ttyUSB0
    std::string ById;        // /dev/serial/by-id/usb-..., empty when none
    std::string Bus;         // usb, pci, platform, ... (empty when unknown)
    std::string VendorId, ProductId;  // four hex digits each, USB only
    std::string Vendor, Product;      // as the device names itself
    std::string Driver;               // ftdi_sio, cp210x, ...
    std::string Serial;               // the adapter's serial number
    bool IsUsb() const { return Bus == "usb"; }
    // The name to open: the stable by-id name when there is one.
    const std::string& PortName() const { return ById.empty() ? DevNode : ById; }
};

// What udev tells of one tty: its properties (DEVNAME, DEVLINKS, ID_BUS, ID_MODEL_ENC, ...)
// plus these read from sysfs: SYSNAME, and of the USB device above it ATTR_MANUFACTURER and
// ATTR_PRODUCT, and PARENT_DRIVER, the driver of the device the tty hangs on.
using TUdevProperties = std::map<std::string, std::string>;

// Whether the tty is a port to offer: one with a device behind it (PARENT_DRIVER or
// ID_BUS set), not a ttyS port (COM1.. stand for those), not a virtual console.
bool IsOfferedPort(const TUdevProperties& properties);
TPortInfo PortInfoFromUdev(const TUdevProperties& properties);
// The ports to offer, sorted by device name.
std::vector<TPortInfo> PortsFromUdev(const std::vector<TUdevProperties>& devices);

// A short description: the product, else vendor and model, else the driver; may be empty.
std::string PortDescription(const TPortInfo& port);
// One line of `orlavex-cli ports`: device, by-id name, vendor:product id, vendor, product,
// driver, serial number, tab-separated; "-" for what is not known.
std::string PortListLine(const TPortInfo& port);

// The serial devices found by udev (empty when udev cannot be asked).
std::vector<TPortInfo> FindSerialPorts();

// The USB serial adapters among ports.
std::vector<TPortInfo> UsbSerialPorts(const std::vector<TPortInfo>& ports);

// A watch on tty devices coming and going. Fd() is readable when something happened;
// then Changed() reads the events and tells whether a tty came or went.
class TPortMonitor {
public:
    TPortMonitor();
    ~TPortMonitor();
    TPortMonitor(const TPortMonitor&) = delete;
    TPortMonitor& operator=(const TPortMonitor&) = delete;
    // -1 when udev events cannot be watched here.
    int Fd() const;
    bool Changed();

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};
