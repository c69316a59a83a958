// Without --port a session takes the only USB serial adapter; otherwise it stops with
// the list of ports, and never falls back to a ttyS port (often the system's console).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/PortChoice.h"

namespace {

TPortInfo Usb(const std::string& node, const std::string& byId, const std::string& product) {
    TPortInfo p;
    p.DevNode = node;
    p.ById = byId;
    p.Bus = "usb";
    p.Product = product;
    return p;
}

TPortInfo Modem(const std::string& node) {
    TPortInfo p;
    p.DevNode = node;
    p.Driver = "cdc_acm";
    return p;
}

}  // namespace

TEST(PortChoice, OnlyASingleUsbAdapterIsTakenWithoutAsking) {
    const TPortInfo cable = Usb("/dev/ttyUSB0", "/dev/serial/by-id/usb-Acme_KL-if00", "KL Cable");
    const TPortInfo other = Usb("/dev/ttyUSB1", "", "Other Cable");
    struct TCase {
        const char* Name;
        std::vector<TPortInfo> Ports;
        std::string Port;                 // chosen; empty: refused
        std::vector<std::string> Parts;   // in the note or the refusal
    };
    const std::vector<TCase> cases = {
        {"one adapter", {cable}, "/dev/serial/by-id/usb-Acme_KL-if00",
         {"using the only USB serial adapter", "/dev/serial/by-id/usb-Acme_KL-if00 (/dev/ttyUSB0, KL Cable)"}},
        {"one adapter beside a modem", {Modem("/dev/ttyACM0"), other}, "/dev/ttyUSB1",
         {"/dev/ttyUSB1 (Other Cable)"}},
        {"none", {}, "", {"no --port given and no USB serial adapter found", "--port sim", "COM1..COM8", "\n  sim"}},
        {"only a modem", {Modem("/dev/ttyACM0")}, "", {"no USB serial adapter found", "\n  /dev/ttyACM0 (cdc_acm)"}},
        {"two adapters", {cable, other}, "", {"2 USB serial adapters found", "\n  /dev/ttyUSB1 (Other Cable)"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string text;
        try {
            Cli::TPortChoice choice = Cli::ChooseSessionPort(c.Ports);
            EXPECT_EQ(choice.Port, c.Port);
            text = choice.Note;
        } catch (const Cli::TUsageError& e) {
            EXPECT_EQ(c.Port, "") << e.what();
            text = e.what();
        }
        for (const std::string& part : c.Parts) EXPECT_NE(text.find(part), std::string::npos) << text;
    }
}
