// The udev calls behind FindSerialPorts and TPortMonitor.
#include <libudev.h>

#include "port/SerialPorts.h"

namespace {

void AddAttribute(TUdevProperties& p, const char* key, udev_device* device, const char* attribute) {
    if (device == nullptr) return;
    if (const char* value = udev_device_get_sysattr_value(device, attribute)) p[key] = value;
}

TUdevProperties PropertiesOf(udev_device* device) {
    TUdevProperties p;
    for (udev_list_entry* e = udev_device_get_properties_list_entry(device); e != nullptr;
         e = udev_list_entry_get_next(e)) {
        if (const char* value = udev_list_entry_get_value(e)) p[udev_list_entry_get_name(e)] = value;
    }
    if (const char* name = udev_device_get_sysname(device)) p["SYSNAME"] = name;
    if (const char* node = udev_device_get_devnode(device)) p["DEVNAME"] = node;
    // Borrowed from the child: freed with it.
    if (udev_device* parent = udev_device_get_parent(device)) {
        if (const char* driver = udev_device_get_driver(parent)) p["PARENT_DRIVER"] = driver;
    }
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    AddAttribute(p, "ATTR_MANUFACTURER", usb, "manufacturer");
    AddAttribute(p, "ATTR_PRODUCT", usb, "product");
    if (usb != nullptr && p.find("ID_BUS") == p.end()) {
        // Without the udev daemon's database the properties are missing: take them from sysfs.
        p["ID_BUS"] = "usb";
        AddAttribute(p, "ID_VENDOR_ID", usb, "idVendor");
        AddAttribute(p, "ID_MODEL_ID", usb, "idProduct");
        AddAttribute(p, "ID_SERIAL_SHORT", usb, "serial");
    }
    return p;
}

}  // namespace

std::vector<TPortInfo> FindSerialPorts() {
    std::vector<TUdevProperties> devices;
    udev* context = udev_new();
    if (context == nullptr) return {};
    if (udev_enumerate* e = udev_enumerate_new(context)) {
        udev_enumerate_add_match_subsystem(e, "tty");
        udev_enumerate_scan_devices(e);
        for (udev_list_entry* entry = udev_enumerate_get_list_entry(e); entry != nullptr;
             entry = udev_list_entry_get_next(entry)) {
            udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (device == nullptr) continue;
            devices.push_back(PropertiesOf(device));
            udev_device_unref(device);
        }
        udev_enumerate_unref(e);
    }
    udev_unref(context);
    return PortsFromUdev(devices);
}

struct TPortMonitor::TImpl {
    udev* Context = nullptr;
    udev_monitor* Monitor = nullptr;
};

TPortMonitor::TPortMonitor() : Impl(std::make_unique<TImpl>()) {
    Impl->Context = udev_new();
    if (Impl->Context == nullptr) return;
    Impl->Monitor = udev_monitor_new_from_netlink(Impl->Context, "udev");
    if (Impl->Monitor == nullptr) return;
    if (udev_monitor_filter_add_match_subsystem_devtype(Impl->Monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(Impl->Monitor) < 0) {
        udev_monitor_unref(Impl->Monitor);
        Impl->Monitor = nullptr;
    }
}

TPortMonitor::~TPortMonitor() {
    if (Impl->Monitor != nullptr) udev_monitor_unref(Impl->Monitor);
    if (Impl->Context != nullptr) udev_unref(Impl->Context);
}

int TPortMonitor::Fd() const { return Impl->Monitor != nullptr ? udev_monitor_get_fd(Impl->Monitor) : -1; }

bool TPortMonitor::Changed() {
    if (Impl->Monitor == nullptr) return false;
    bool changed = false;
    while (udev_device* device = udev_monitor_receive_device(Impl->Monitor)) {
        const char* action = udev_device_get_action(device);
        if (action != nullptr && (std::string(action) == "add" || std::string(action) == "remove")) changed = true;
        udev_device_unref(device);
    }
    return changed;
}
