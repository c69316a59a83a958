#include "port/SerialPorts.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <sstream>

namespace {

std::string Value(const TUdevProperties& p, const char* key) {
    auto it = p.find(key);
    return it == p.end() ? std::string() : it->second;
}

// udev's *_ENC values escape blanks and other bytes as \xHH.
std::string DecodeEscapes(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Underscores(std::string s) {
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

std::string Trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A value for a tab-separated line: no tabs or line feeds inside, "-" when empty.
std::string Field(const std::string& s) {
    std::string out = s;
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return out.empty() ? std::string("-") : out;
}

}  // namespace

bool IsOfferedPort(const TUdevProperties& p) {
    const std::string name = Value(p, "SYSNAME");
    if (name.empty() || name.rfind("ttyS", 0) == 0) return false;
    if (Value(p, "DEVNAME").empty()) return false;
    return !Value(p, "PARENT_DRIVER").empty() || !Value(p, "ID_BUS").empty();
}

TPortInfo PortInfoFromUdev(const TUdevProperties& p) {
    TPortInfo info;
    info.KernelName = Value(p, "SYSNAME");
    info.DevNode = Value(p, "DEVNAME");
    std::istringstream links(Value(p, "DEVLINKS"));
    for (std::string link; links >> link;) {
        if (link.rfind("/dev/serial/by-id/", 0) == 0) {
            info.ById = link;
            break;
        }
    }
    info.Bus = Value(p, "ID_BUS");
    info.VendorId = Value(p, "ID_VENDOR_ID");
    info.ProductId = Value(p, "ID_MODEL_ID");
    // The device's own strings first; udev's encoded copies, then its database, after them.
    info.Vendor = Trimmed(Value(p, "ATTR_MANUFACTURER"));
    if (info.Vendor.empty()) info.Vendor = Trimmed(DecodeEscapes(Value(p, "ID_VENDOR_ENC")));
    if (info.Vendor.empty()) info.Vendor = Underscores(Value(p, "ID_VENDOR"));
    if (info.Vendor.empty()) info.Vendor = Value(p, "ID_VENDOR_FROM_DATABASE");
    info.Product = Trimmed(Value(p, "ATTR_PRODUCT"));
    if (info.Product.empty()) info.Product = Trimmed(DecodeEscapes(Value(p, "ID_MODEL_ENC")));
    if (info.Product.empty()) info.Product = Underscores(Value(p, "ID_MODEL"));
    if (info.Product.empty()) info.Product = Value(p, "ID_MODEL_FROM_DATABASE");
    info.Driver = Value(p, "ID_USB_DRIVER");
    if (info.Driver.empty()) info.Driver = Value(p, "PARENT_DRIVER");
    info.Serial = Value(p, "ID_SERIAL_SHORT");
    return info;
}

std::vector<TPortInfo> PortsFromUdev(const std::vector<TUdevProperties>& devices) {
    std::vector<TPortInfo> ports;
    for (const TUdevProperties& p : devices)
        if (IsOfferedPort(p)) ports.push_back(PortInfoFromUdev(p));
    std::sort(ports.begin(), ports.end(),
              [](const TPortInfo& a, const TPortInfo& b) { return a.DevNode < b.DevNode; });
    return ports;
}

std::string PortDescription(const TPortInfo& port) {
    if (!port.Product.empty()) return port.Product;
    if (!port.Vendor.empty()) return port.Vendor;
    return port.Driver;
}

std::string PortListLine(const TPortInfo& port) {
    const std::string ids = port.VendorId.empty() ? std::string() : port.VendorId + ":" + port.ProductId;
    return Field(port.DevNode) + "\t" + Field(port.ById) + "\t" + Field(ids) + "\t" + Field(port.Vendor) + "\t" +
           Field(port.Product) + "\t" + Field(port.Driver) + "\t" + Field(port.Serial);
}

std::vector<TPortInfo> UsbSerialPorts(const std::vector<TPortInfo>& ports) {
    std::vector<TPortInfo> usb;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(usb), [](const TPortInfo& p) { return p.IsUsb(); });
    return usb;
}
