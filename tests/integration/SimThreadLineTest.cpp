// The thread's own byte operations against the simulator: what Iso9141.log records is
// what the virtual line carried.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/sim/SimTesterSupport.h"
#include "line/Iso9141Thread.h"
#include "sim/SimDevice.h"
#include "tests/support/MemoSupport.h"

namespace {

// The bytes of every log line that contains tag, in order.
std::vector<uint8_t> LoggedBytes(const std::string& log, const std::string& tag) {
    std::vector<uint8_t> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const size_t k = line.find(tag);
        if (k == std::string::npos) continue;
        std::istringstream bytes(line.substr(k + tag.size()));
        std::string b;
        while (bytes >> b)
            if (b.size() == 2 && std::isxdigit(static_cast<unsigned char>(b[0]))) out.push_back(static_cast<uint8_t>(std::stoi(b, nullptr, 16)));
    }
    return out;
}

}  // namespace

TEST(SimThreadLine, TheLogRecordsWhatTheLineCarried) {
    TSimDevice* sim = nullptr;
    TCommPort port;
    port.SetDeviceFactory([&](const std::string&) {
        auto d = std::make_unique<TSimDevice>(TolerantModel());
        sim = d.get();
        return d;
    });
    port.SetPortName("sim");
    const std::string logName = std::string(ORLAVEX_BINARY_DIR) + "/sim-thread-line.log";
    TRecordingMemo memo;
    TQueueWindowLink link;
    std::vector<TLineByte> record;
    {
        TIso9141Thread thread(&port, &memo, &link, logName);
        thread.OpenComPort();
        port.SetBaudRate(4800);
        ASSERT_NE(nullptr, sim);
        ASSERT_TRUE(thread.FiveBaudInit(0x10));
        uint8_t sync = 0;
        ASSERT_TRUE(thread.ReceiveByte(sync, 1500));
        EXPECT_EQ(0x55, sync);
        uint8_t keys[5] = {};
        int32_t got = 0;
        ASSERT_TRUE(thread.ReceiveBytes(keys, 5, got, 1000));
        ASSERT_EQ(5, got);
        ASSERT_TRUE(thread.SendByte(static_cast<uint8_t>(0xFF - keys[1])));
        // The first identification block, byte by byte with the handshake.
        uint8_t length = 0;
        ASSERT_TRUE(thread.ReceiveByteAndComplement(length, 600));
        for (int i = 1; i < length; ++i) {
            uint8_t b = 0;
            ASSERT_TRUE(thread.ReceiveByteAndComplement(b, 1000));
        }
        uint8_t end = 0;
        ASSERT_TRUE(thread.ReceiveByte(end, 500));
        EXPECT_EQ(0x03, end);
        record = sim->LineRecord();
        thread.CloseComPort();
    }
    std::ifstream in(logName);
    std::stringstream log;
    log << in.rdbuf();
    std::vector<uint8_t> ecu, tester;
    for (const TLineByte& b : record) (b.Source == TLineSource::Ecu ? ecu : tester).push_back(b.Value);
    // Every byte sent is the tester's on the line and came back as its echo; every
    // byte received is the ECU's.
    EXPECT_EQ(tester, LoggedBytes(log.str(), " send: "));
    EXPECT_EQ(tester, LoggedBytes(log.str(), " echo: "));
    EXPECT_EQ(ecu, LoggedBytes(log.str(), " rcvd: "));
    ASSERT_GE(ecu.size(), 7u);
    EXPECT_EQ(0x55, ecu[0]);
    EXPECT_NE(std::string::npos, log.str().find(" 5 baud init send 10\n"));
}
