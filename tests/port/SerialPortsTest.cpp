// What udev tells of the ttys, turned into the port list: which are offered, their
// names and descriptions. Made-up devices, as udev would report them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/SerialPorts.h"

namespace {

TUdevProperties UsbAdapter() {
    return {{"SYSNAME", "ttyUSB0"},
            {"DEVNAME", "/dev/ttyUSB0"},
            {"DEVLINKS", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 "
                         "/dev/serial/by-id/usb-Acme_KL_Cable_Q42-if00-port0"},
            {"ID_BUS", "usb"},
            {"ID_VENDOR_ID", "1d6b"},
            {"ID_MODEL_ID", "0f01"},
            {"ID_VENDOR", "Acme"},
            {"ID_MODEL", "KL_Cable"},
            {"ID_MODEL_ENC", "KL\\x20Cable\\x20UART"},
            {"ID_USB_DRIVER", "kline_serial"},
            {"ID_SERIAL_SHORT", "Q42"},
            {"PARENT_DRIVER", "kline_serial"},
            {"ATTR_PRODUCT", "KL Cable USB UART"},
            {"ATTR_MANUFACTURER", "Acme Labs"}};
}

}  // namespace

TEST(SerialPorts, WhichTtysAreOffered) {
    struct TCase {
        TUdevProperties Device;
        bool Offered;
    };
    const std::vector<TCase> cases = {
        {UsbAdapter(), true},
        {{{"SYSNAME", "ttyACM0"}, {"DEVNAME", "/dev/ttyACM0"}, {"PARENT_DRIVER", "cdc_acm"}}, true},
        // The COM names stand for these.
        {{{"SYSNAME", "ttyS0"}, {"DEVNAME", "/dev/ttyS0"}, {"PARENT_DRIVER", "serial8250"}}, false},
        // Virtual consoles and other ttys without a device behind them.
        {{{"SYSNAME", "tty1"}, {"DEVNAME", "/dev/tty1"}}, false},
        {{{"SYSNAME", "ttyUSB3"}, {"PARENT_DRIVER", "ftdi"}}, false},  // no device node
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Device.at("SYSNAME"));
        EXPECT_EQ(IsOfferedPort(c.Device), c.Offered);
    }
}

TEST(SerialPorts, WhatAnAdapterIsCalled) {
    const TPortInfo usb = PortInfoFromUdev(UsbAdapter());
    EXPECT_EQ(usb.KernelName, "ttyUSB0");
    EXPECT_EQ(usb.ById, "/dev/serial/by-id/usb-Acme_KL_Cable_Q42-if00-port0");
    EXPECT_EQ(usb.PortName(), usb.ById);
    EXPECT_TRUE(usb.IsUsb());
    EXPECT_EQ(PortDescription(usb), "KL Cable USB UART");
    EXPECT_EQ(PortListLine(usb), "/dev/ttyUSB0\t/dev/serial/by-id/usb-Acme_KL_Cable_Q42-if00-port0\t1d6b:0f01\t"
                                 "Acme Labs\tKL Cable USB UART\tkline_serial\tQ42");

    // Without the device's own strings: udev's encoded copy, then its plain one.
    TUdevProperties p = UsbAdapter();
    p.erase("ATTR_PRODUCT");
    EXPECT_EQ(PortInfoFromUdev(p).Product, "KL Cable UART");
    p.erase("ID_MODEL_ENC");
    EXPECT_EQ(PortInfoFromUdev(p).Product, "KL Cable");

    // A modem with nothing but a driver: named by its node and driver, "-" for the rest.
    const TPortInfo acm = PortInfoFromUdev({{"SYSNAME", "ttyACM0"}, {"DEVNAME", "/dev/ttyACM0"}, {"PARENT_DRIVER", "cdc_acm"}});
    EXPECT_EQ(acm.PortName(), "/dev/ttyACM0");
    EXPECT_FALSE(acm.IsUsb());
    EXPECT_EQ(PortDescription(acm), "cdc_acm");
    EXPECT_EQ(PortListLine(acm), "/dev/ttyACM0\t-\t-\t-\t-\tcdc_acm\t-");
}

TEST(SerialPorts, TheListIsSortedAndHoldsOnlyOfferedPorts) {
    TUdevProperties second = UsbAdapter();
    second["SYSNAME"] = "ttyUSB1";
    second["DEVNAME"] = "/dev/ttyUSB1";
    const std::vector<TPortInfo> ports = PortsFromUdev(
        {second, {{"SYSNAME", "ttyS0"}, {"DEVNAME", "/dev/ttyS0"}, {"PARENT_DRIVER", "serial8250"}}, UsbAdapter(),
         {{"SYSNAME", "ttyACM0"}, {"DEVNAME", "/dev/ttyACM0"}, {"PARENT_DRIVER", "cdc_acm"}}});
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].DevNode, "/dev/ttyACM0");
    EXPECT_EQ(ports[1].DevNode, "/dev/ttyUSB0");
    EXPECT_EQ(ports[2].DevNode, "/dev/ttyUSB1");
    EXPECT_EQ(UsbSerialPorts(ports).size(), 2u);
}
