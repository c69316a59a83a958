#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "port/Serialcomm.h"
#include "tests/line/LineTestSupport.h"

namespace {

// Runs op and returns the code of the ECommError it raised, or -1 when none.
int CodeOf(const std::function<void()>& op, uint32_t* systemError = nullptr) {
    try {
        op();
    } catch (const ECommError& e) {
        if (systemError) *systemError = e.SystemError;
        return e.Code;
    }
    return -1;
}

TEST(SerialPort, OpensAPseudoTerminalRawAtTheChosenRateAndRestoresItOnClose) {
    TPtyPeer peer;
    ASSERT_TRUE(MakeTtyCooked(peer.SlaveName()));
    TCommPort port;
    port.SetPortName(peer.SlaveName());
    port.SetBaudRate(10400);  // closed: waits for the open
    port.Open();
    EXPECT_TRUE(port.IsOpen());
    ASSERT_NE(port.Handle(), nullptr);
    TTtyState state;
    if (ReadTtyState(peer.SlaveName(), state)) {  // needs the right to reopen an exclusive tty
        EXPECT_EQ(state.OutputSpeed, 10400u);
        EXPECT_TRUE(state.Raw);
    }
    port.SetBaudRate(4800);
    if (ReadTtyState(peer.SlaveName(), state)) {
        EXPECT_EQ(state.OutputSpeed, 4800u);
    }

    // A pseudo-terminal has no modem lines and ignores break: nothing fails.
    EXPECT_NO_THROW({
        port.SetDTR();
        port.ClearRTS();
        port.SetRTS();
        port.SetBreak();
        port.ClearBreak();
        port.ClearDTR();
        port.Purge();
        port.Flush();
    });

    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Handle(), nullptr);
    ASSERT_TRUE(ReadTtyState(peer.SlaveName(), state));
    EXPECT_EQ(state.OutputSpeed, 9600u);
    EXPECT_TRUE(state.Canonical);
    EXPECT_NO_THROW(port.Close());  // closing a closed port does nothing
}

TEST(SerialPort, DestroyingAnOpenPortRestoresTheSettingsFound) {
    TPtyPeer peer;
    ASSERT_TRUE(MakeTtyCooked(peer.SlaveName()));
    {
        TCommPort port;
        port.SetPortName(peer.SlaveName());
        port.Open();
    }
    TTtyState state;
    ASSERT_TRUE(ReadTtyState(peer.SlaveName(), state));
    EXPECT_EQ(state.OutputSpeed, 9600u);
    EXPECT_TRUE(state.Canonical);
}

TEST(SerialPort, AMissingDeviceRaisesTheOpenCodeWithTheSystemError) {
    TCommPort port;
    port.SetPortName("/dev/orlavex-no-such-port");
    uint32_t err = 0;
    EXPECT_EQ(CodeOf([&] { port.Open(); }, &err), ceOpen);
    EXPECT_EQ(err, static_cast<uint32_t>(ENOENT));
    EXPECT_FALSE(port.IsOpen());
    try {
        port.Open();
    } catch (const ECommError& e) {
        std::string text = e.what();
        EXPECT_NE(text.find("8"), std::string::npos) << text;
        EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    }
}

TEST(SerialPort, AFactoryWithoutADeviceCountsAsAFailedOpen) {
    TCommPort port;
    port.SetDeviceFactory([](const std::string&) { return std::unique_ptr<TSerialDevice>(); });
    uint32_t err = 0;
    EXPECT_EQ(CodeOf([&] { port.Open(); }, &err), ceOpen);
    EXPECT_EQ(err, static_cast<uint32_t>(ENODEV));
    EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPort, OperationsOnAClosedPortRaiseNotOpen) {
    struct Case {
        const char* name;
        std::function<void(TCommPort&)> op;
    };
    const Case cases[] = {
        {"Purge", [](TCommPort& p) { p.Purge(); }},
        {"Flush", [](TCommPort& p) { p.Flush(); }},
        {"EscapeFunction", [](TCommPort& p) { p.EscapeFunction(escSetRTS); }},
        {"SetDTR", [](TCommPort& p) { p.SetDTR(); }},
        {"ClearDTR", [](TCommPort& p) { p.ClearDTR(); }},
        {"SetRTS", [](TCommPort& p) { p.SetRTS(); }},
        {"ClearRTS", [](TCommPort& p) { p.ClearRTS(); }},
        {"SetBreak", [](TCommPort& p) { p.SetBreak(); }},
        {"ClearBreak", [](TCommPort& p) { p.ClearBreak(); }},
    };
    for (const Case& c : cases) {
        TCommPort port;
        EXPECT_EQ(CodeOf([&] { c.op(port); }), cePortNotOpen) << c.name;
    }
    // The line operations have recorded their mode all the same.
    TCommPort port;
    CodeOf([&] { port.SetDTR(); });
    CodeOf([&] { port.SetRTS(); });
    EXPECT_TRUE(port.Settings().Dtr);
    EXPECT_TRUE(port.Settings().Rts);
}

TEST(SerialPort, ThePortNameCannotChangeWhileOpen) {
    auto journal = std::make_shared<TFakeDevice::TJournal>();
    TCommPort port;
    EXPECT_EQ(port.PortName(), "COM1");
    port.SetDeviceFactory(FakeFactory(journal));
    port.SetPortName("COM3");
    port.Open();
    EXPECT_EQ(journal->OpenedName, "/dev/ttyS2");
    EXPECT_EQ(CodeOf([&] { port.SetPortName("COM4"); }), cePortIsOpen);
    EXPECT_EQ(port.PortName(), "COM3");
    port.Open();  // already open: nothing happens
    EXPECT_EQ(journal->Closes, 0);
}

// Each failing device step raises its code and leaves the port as the table says.
TEST(SerialPort, FailingDeviceStepsRaiseTheirCodes) {
    struct Case {
        const char* failingStep;
        std::function<void(TCommPort&)> op;
        int code;
        bool openAfter;
        int error = EIO;
    };
    const Case cases[] = {
        {"Open", [](TCommPort& p) { p.Open(); }, ceOpen, false},
        {"SaveSettings", [](TCommPort& p) { p.Open(); }, ceGetState, false},
        {"ApplySettings", [](TCommPort& p) { p.Open(); }, ceSetState, false},
        {"RestoreSettings", [](TCommPort& p) { p.Open(); p.Close(); }, ceSetState, true, EINVAL},
        // A device that is gone is released: the port can be opened again once it is back.
        {"RestoreSettings", [](TCommPort& p) { p.Open(); p.Close(); }, ceSetState, false, EIO},
        {"RestoreSettings", [](TCommPort& p) { p.Open(); p.Close(); }, ceSetState, false, ENODEV},
        {"Close", [](TCommPort& p) { p.Open(); p.Close(); }, ceClose, false},
        {"Purge", [](TCommPort& p) { p.Open(); p.Purge(); }, cePurge, true},
        {"Flush", [](TCommPort& p) { p.Open(); p.Flush(); }, ceFlush, true},
        {"Escape", [](TCommPort& p) { p.Open(); p.SetBreak(); }, ceEscape, true},
    };
    for (const Case& c : cases) {
        auto journal = std::make_shared<TFakeDevice::TJournal>();
        journal->FailWith[c.failingStep] = c.error;
        TCommPort port;
        port.SetDeviceFactory(FakeFactory(journal));
        uint32_t err = 0;
        EXPECT_EQ(CodeOf([&] { c.op(port); }, &err), c.code) << c.failingStep;
        EXPECT_EQ(err, static_cast<uint32_t>(c.error)) << c.failingStep;
        EXPECT_EQ(port.IsOpen(), c.openAfter) << c.failingStep;
        if (!c.openAfter && std::string(c.failingStep) != "Open") {
            EXPECT_EQ(journal->Closes, 1) << c.failingStep << ": the device is released";
        }
    }
}

TEST(SerialPort, ARejectedRateOnAnOpenPortKeepsTheOldRate) {
    auto journal = std::make_shared<TFakeDevice::TJournal>();
    TCommPort port;
    port.SetDeviceFactory(FakeFactory(journal));
    port.Open();
    port.SetBaudRate(9600);
    journal->FailWith["ApplySettings"] = EINVAL;
    EXPECT_EQ(CodeOf([&] { port.SetBaudRate(123); }), ceSetBaudRate);
    EXPECT_EQ(port.Settings().BaudRate, 9600);
    EXPECT_TRUE(port.IsOpen());
}

TEST(SerialPort, ModemLinesSurviveARateChangeAndTheNextOpen) {
    auto journal = std::make_shared<TFakeDevice::TJournal>();
    TCommPort port;
    port.SetDeviceFactory(FakeFactory(journal));
    EXPECT_EQ(port.Settings().BaudRate, 10400);
    port.SetBaudRate(4800);  // closed: only stored
    EXPECT_TRUE(journal->Applied.empty());
    port.Open();
    ASSERT_EQ(journal->Applied.size(), 1u);
    EXPECT_EQ(journal->Applied[0].BaudRate, 4800);
    EXPECT_FALSE(journal->Applied[0].Dtr);
    port.SetDTR();
    port.ClearRTS();
    port.SetBaudRate(9600);
    ASSERT_EQ(journal->Applied.size(), 2u);
    EXPECT_TRUE(journal->Applied[1].Dtr);
    EXPECT_FALSE(journal->Applied[1].Rts);
    EXPECT_EQ(journal->Applied[1].BaudRate, 9600);
    port.Close();
    port.Open();
    ASSERT_EQ(journal->Applied.size(), 3u);
    EXPECT_TRUE(journal->Applied[2].Dtr);
    EXPECT_EQ(journal->Applied[2].BaudRate, 9600);
}

TEST(SerialPort, DestroyingAnOpenPortWhoseRestoreFailsDoesNotThrow) {
    auto journal = std::make_shared<TFakeDevice::TJournal>();
    {
        TCommPort port;
        port.SetDeviceFactory(FakeFactory(journal));
        port.Open();
        journal->FailWith["RestoreSettings"] = EIO;
    }
    SUCCEED();
}

TEST(SerialPort, PortNamesMapToDevicePaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM1", "/dev/ttyS0"},   {"COM10", "/dev/ttyS9"},     {"com3", "/dev/ttyS2"},
        {"COM0", "COM0"},         {"COMX", "COMX"},            {"COM", "COM"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"sim", "sim"},      {"COM2a", "COM2a"},
    };
    for (const auto& [name, path] : cases) EXPECT_EQ(DevicePathForPortName(name), path) << name;
}

}  // namespace
