// The 5-baud wake-up, the sync and key bytes, the complement of key byte 2, and every
// injected fault as the tester sees it on the wire. Each case runs on its own device,
// all cases at once, so that the 2-second wake-ups overlap.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "SimTesterSupport.h"
#include "sim/SimDevice.h"

using namespace std::chrono;

namespace {

// Cases are written in field order: What, Model, Address, ShiftMs, TesterBaud, Check. The defaults
// leave the model unchanged, send address 0x10 with exact edges, and set the tester to 4800 baud.
struct TWakeCase {
    const char* What;
    std::function<void(TEcuModel&)> Model = [](TEcuModel&) {};
    uint8_t Address = 0x10;
    std::array<int, 10> ShiftMs = {};
    int32_t TesterBaud = 4800;
    // What happens after the wake-up; returns "" when the wire looks as expected.
    std::function<std::string(TSimTester&, TSimDevice&)> Check;
};

std::string Bytes(const std::vector<uint8_t>& b) {
    std::string s;
    // For example {0x55, 0x01} gives "55 01".
    for (uint8_t x : b) s += (s.empty() ? "" : " ") + TSimTester::Hex(x);
    return s;
}

std::string ExpectBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    return got == want ? "" : "read [" + Bytes(got) + "], expected [" + Bytes(want) + "]";
}

// Each case gets its own tolerant model, edited by the case, and its own device. The result of
// ApplySettings is not checked. Whatever Check returns, either "" or the problem, becomes the
// case's result.
std::string RunCase(const TWakeCase& c) {
    TEcuModel model = TolerantModel();
    if (c.Model) c.Model(model);
    TSimDevice dev(model);
    if (dev.Open("sim") != 0) return "open failed";
    TLineSettings s;
    s.BaudRate = c.TesterBaud;
    dev.ApplySettings(s);
    TSimTester t(dev);
    t.FiveBaud(c.Address, c.ShiftMs);
    return c.Check(t, dev);
}

void RunAll(const std::vector<TWakeCase>& cases) {
    std::vector<std::future<std::string>> results;
    // launch::async gives each case its own thread, so all the wake-ups run side by side. cref
    // passes the case by reference, which stays valid because every future is read before this
    // function returns.
    for (const TWakeCase& c : cases) results.push_back(std::async(std::launch::async, RunCase, std::cref(c)));
    // Results are read in case order, and a failure is tagged with the case's What.
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ("", results[i].get()) << cases[i].What;
}

// The sync byte and the default model's five key bytes. Key byte 2 is 0x8A, so the tester's
// complement is 0x75.
const std::vector<uint8_t> SyncAndKeys{0x55, 0x01, 0x8A, 0x00, 0x00, 0x00};

// The wake-up was answered and the identification follows the key-byte complement.
std::string Wakes(TSimTester& t, TSimDevice& dev) {
    std::vector<uint8_t> keys;
    if (!t.Handshake(keys)) return t.Error;
    TSimBlock b;
    if (!t.ReceiveBlock(b)) return "no identification: " + t.Error;
    // Exactly one wake-up must be counted, so a second, stray frame fails the case.
    if (dev.Status().WakeUps != 1) return "wake-up not counted";
    return "";
}

// Passes only if not a single byte arrives within 1.5 s.
std::string Silent(TSimTester& t, TSimDevice&) { return ExpectBytes(t.Read(1, 1500), {}); }

// Silent, and the address was not recognised (a later falling edge may still start
// another, meaningless frame).
std::string HeardNothing(TSimTester& t, TSimDevice& dev) {
    std::string r = Silent(t, dev);
    for (int32_t a : dev.Status().AddressesHeard)
        if (a == 0x10) r += " 0x10 was decoded";
    return r;
}

}  // namespace

TEST(SimWakeUp, TheEcuAnswersOnlyItsOwnAddressSentWithSoundTiming) {
    // The built-in tolerance; a late thread only makes these edges more crooked.
    auto strict = [](TEcuModel& m) { m.Timing.FiveBaudTolerance = 20; };
    RunAll({
        {"its own address", {}, 0x10, {}, 4800, Wakes},
        {"another address", {}, 0x33, {}, 4800,
         [](TSimTester& t, TSimDevice& dev) {
             std::string r = Silent(t, dev);
             // The ECU must have decoded 0x33 and nothing else, which shows it heard the frame but
             // stayed silent.
             if (dev.Status().AddressesHeard != std::vector<int32_t>{0x33}) r += " 0x33 not decoded";
             return r;
         }},
        {"an address with bit 7 set", [](TEcuModel& m) { m.Address = 0x8F; }, 0x8F, {}, 4800, Wakes},
        {"edges off by less than the model's tolerance", {}, 0x10, {0, 0, 0, 0, 0, 10, -45, 0, 0, 10}, 4800, Wakes},
        {"an edge 60 ms late", strict, 0x10, {0, 0, 0, 0, 0, 60, 0, 0, 0, 0}, 4800, HeardNothing},
        {"an edge 90 ms early", strict, 0x10, {0, 0, 0, 0, 0, 0, -90, 0, 0, 0}, 4800, HeardNothing},
        {"a stop bit held low", {}, 0x10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 400}, 4800, HeardNothing},
        {"a tester at 9600 baud", {}, 0x10, {}, 9600,
         [](TSimTester& t, TSimDevice& dev) {
             const std::vector<uint8_t> got = t.Read(6, 1500);
             // At 9600 baud the tester's port cannot show the ECU's 4800-baud sync byte as 0x55.
             if (!got.empty() && got[0] == 0x55) return std::string("the sync byte came through");
             if (dev.Status().WakeUps != 1) return std::string("the ECU did not wake");
             // Whatever the tester makes of the key bytes, its complement is garbage to the ECU.
             t.Echo = false;
             t.Send(0x75);
             if (!dev.WaitForState(TEcuState::Asleep, 2500)) return std::string("the ECU took it");
             return std::string();
         }},
        {"five key bytes end the tester's key-byte read at once", {}, 0x10, {}, 4800,
         [](TSimTester& t, TSimDevice&) {
             const auto start = steady_clock::now();
             // Six bytes are asked for, and six are sent, so the read should return well before
             // its 1.5 s deadline.
             std::string r = ExpectBytes(t.Read(6, 1500), SyncAndKeys);
             // The read asks for the sync byte and five more and is done when they are in.
             if (steady_clock::now() - start > milliseconds(600)) r += " slow";
             return r;
         }},
        {"the complement of key byte 2 a while later", {}, 0x10, {}, 4800,
         [](TSimTester& t, TSimDevice& dev) {
             if (t.Read(6, 1500).size() != 6) return std::string("no key bytes");
             // A 400 ms pause before the complement, which the default model still accepts.
             std::this_thread::sleep_for(milliseconds(400));
             t.Send(0x75);
             TSimBlock b;
             if (!t.ReceiveBlock(b)) return "no identification: " + t.Error;
             return dev.Status().Dialogues == 1 ? std::string() : std::string("no dialogue");
         }},
        {"a wrong complement of key byte 2", {}, 0x10, {}, 4800,
         [](TSimTester& t, TSimDevice& dev) {
             if (t.Read(6, 1500).size() != 6) return std::string("no key bytes");
             // 0x76 is one off the expected 0x75.
             t.Send(0x76);
             std::string r = ExpectBytes(t.Read(1, 600), {});
             if (dev.Status().Dropped != 1) r += " not dropped";
             return r;
         }},
        {"no complement of key byte 2", [](TEcuModel& m) { m.Timing.KeyComplementTimeout = 300; }, 0x10, {}, 4800,
         [](TSimTester& t, TSimDevice& dev) {
             if (t.Read(6, 1500).size() != 6) return std::string("no key bytes");
             // Waits 500 ms, past the model's KeyComplementTimeout of 300.
             std::this_thread::sleep_for(milliseconds(500));
             t.Send(0x75);  // too late
             std::string r = ExpectBytes(t.Read(1, 500), {});
             if (dev.Status().Dropped != 1 || dev.Status().Dialogues != 0) r += " dialogue not dropped";
             return r;
         }},
    });
}

TEST(SimWakeUp, SyncAndKeyBytesFollowTheModelsTiming) {
    TEcuModel model = TolerantModel();
    // W1 precedes the sync byte, W2 precedes key byte 1, and W3 separates the key bytes.
    model.Timing.W1 = 100;
    model.Timing.W2 = 20;
    model.Timing.W3 = 10;
    TSimDevice dev(model);
    ASSERT_EQ(0, OpenAt4800(dev, "sim"));
    TSimTester t(dev);
    const auto t0 = steady_clock::now();
    t.FiveBaud(0x10);
    ASSERT_EQ(SyncAndKeys, t.Read(6, 1500));
    // LineRecord holds only the ECU's six bytes, because the tester wrote nothing.
    const std::vector<TLineByte> rec = dev.LineRecord();
    ASSERT_EQ(6u, rec.size());
    // W1 from the end of the stop bit, then W2, then W3 between key bytes.
    const auto stopEnd = t0 + milliseconds(2000);
    EXPECT_GE(rec[0].Start, stopEnd + milliseconds(100));
    // 200 ms of slack above W1 for a late thread.
    EXPECT_LT(rec[0].Start, stopEnd + milliseconds(100 + 200));
    EXPECT_GE(rec[1].Start - rec[0].End, milliseconds(20));
    for (size_t i = 2; i < rec.size(); ++i) EXPECT_GE(rec[i].Start - rec[i - 1].End, milliseconds(10));
    for (const TLineByte& b : rec) EXPECT_EQ(TLineSource::Ecu, b.Source);
    EXPECT_EQ((std::vector<int32_t>{0x10}), dev.Status().AddressesHeard);
}

TEST(SimWakeUp, InjectedFaultsShowOnTheWire) {
    // Turns a setter of faults into a model edit.
    auto faulty = [](std::function<void(TEcuFaults&)> set) {
        return [set](TEcuModel& m) { set(m.Faults); };
    };
    auto handshakeThen = [](std::function<std::string(TSimTester&, TSimDevice&)> then) {
        return [then](TSimTester& t, TSimDevice& dev) {
            std::vector<uint8_t> keys;
            if (!t.Handshake(keys)) return "handshake: " + t.Error;
            return then(t, dev);
        };
    };
    // Expects Collect to fail after exactly blocks answers, with Error containing the given text.
    auto failsWith = [](const std::string& error, int blocks) {
        return [error, blocks](TSimTester& t, TSimDevice&) {
            std::vector<TSimBlock> answers;
            const bool ok = t.Collect(answers);
            if (ok) return std::string("the chain went through");
            if (static_cast<int>(answers.size()) != blocks)
                return "failed after " + std::to_string(answers.size()) + " blocks: " + t.Error;
            return t.Error.find(error) == std::string::npos ? "failed with '" + t.Error + "'" : std::string();
        };
    };
    RunAll({
        {"silent ECU", faulty([](TEcuFaults& f) { f.Silent = true; }), 0x10, {}, 4800,
         [](TSimTester& t, TSimDevice& dev) {
             std::string r = Silent(t, dev);
             if (dev.Status().AddressesHeard.size() != 1) r += " address not heard";
             return r;
         }},
        {"wrong sync byte", faulty([](TEcuFaults& f) { f.SyncByte = 0x54; }), 0x10, {}, 4800,
         [](TSimTester& t, TSimDevice&) { return ExpectBytes(t.Read(6, 1500), {0x54, 0x01, 0x8A, 0x00, 0x00, 0x00}); }},
        {"a single key byte", faulty([](TEcuFaults& f) { f.KeyByteCount = 1; }), 0x10, {}, 4800,
         [](TSimTester& t, TSimDevice&) { return ExpectBytes(t.Read(6, 1500), {0x55, 0x01}); }},
        {"missing complement of byte 2 of block 1",
         faulty([](TEcuFaults& f) {
             f.Complement = TByteFault::Missing;
             f.ComplementBlock = 1;
             f.ComplementByte = 2;
         }),
         0x10, {}, 4800, handshakeThen(failsWith("no complement of 02", 1))},
        {"wrong complement of byte 1 of block 2",
         faulty([](TEcuFaults& f) {
             f.Complement = TByteFault::Wrong;
             f.ComplementBlock = 2;
             f.ComplementByte = 1;
         }),
         0x10, {}, 4800, handshakeThen(failsWith("complement 03 of 03", 2))},
        {"missing echo of the key-byte complement",
         faulty([](TEcuFaults& f) {
             f.Echo = TByteFault::Missing;
             f.EchoByte = 1;
         }),
         0x10, {}, 4800,
         [](TSimTester& t, TSimDevice&) {
             std::vector<uint8_t> keys;
             if (t.Handshake(keys)) return std::string("the echo came");
             // Without its echo the tester takes the ECU's next byte for one.
             return t.Error == "no echo of 75" || t.Error == "echo 0D of 75" ? std::string() : t.Error;
         }},
        {"wrong echo of the tester's second byte",
         faulty([](TEcuFaults& f) {
             f.Echo = TByteFault::Wrong;
             f.EchoByte = 2;
         }),
         0x10, {}, 4800, handshakeThen(failsWith("echo D2 of F2", 0))},
        {"a noise byte before the second block",
         faulty([](TEcuFaults& f) {
             f.NoiseBeforeBlock = 2;
             f.NoiseByte = 0xA5;
         }),
         0x10, {}, 4800,
         handshakeThen([](TSimTester& t, TSimDevice&) {
             TSimBlock b;
             if (!t.ReceiveBlock(b)) return "block 1: " + t.Error;
             if (!t.SendBlock(0x09, {})) return "acknowledge: " + t.Error;
             uint8_t first = 0;
             if (!t.ReadByte(first, 600)) return std::string("nothing came");
             return first == 0xA5 ? std::string() : "first byte " + TSimTester::Hex(first);
         })},
        {"an ECU that stops after two blocks of a chain",
         faulty([](TEcuFaults& f) { f.StopAfterChainBlocks = 2; }), 0x10, {}, 4800,
         handshakeThen(failsWith("no complement of 03", 2))},
        {"a device that vanishes after the key-byte complement",
         faulty([](TEcuFaults& f) { f.VanishAfterBytes = 1; }), 0x10, {}, 4800,
         [](TSimTester& t, TSimDevice& dev) {
             if (t.Read(6, 1500).size() != 6) return std::string("no key bytes");
             const uint8_t c = 0x75;
             if (dev.WriteSome(&c, 1) != 1) return std::string("the last byte was refused");
             uint8_t b = 0;
             if (dev.ReadSome(&b, 1) != -EIO) return std::string("read did not fail");
             if (dev.WaitReadable(TSimTester::In(100)) != -EIO) return std::string("wait did not fail");
             return std::string();
         }},
    });
}

TEST(SimWakeUp, FaultsSetDuringADialogueTakeEffectAtTheNextBlock) {
    TSimDevice dev(TolerantModel());
    ASSERT_EQ(0, OpenAt4800(dev, "sim"));
    TSimTester t(dev);
    ASSERT_TRUE(t.WakeUp(0x10)) << t.Error;
    std::vector<TSimBlock> chain;
    ASSERT_TRUE(t.Collect(chain)) << t.Error;
    TEcuFaults f;
    f.Complement = TByteFault::Wrong;
    // BlocksReceived+1 aims the fault at the next block the tester sends. Byte 3 of an
    // acknowledgement is the title 09, and a wrong complement returns it unchanged.
    f.ComplementBlock = dev.Status().BlocksReceived + 1;
    f.ComplementByte = 3;
    dev.SetFaults(f);
    EXPECT_FALSE(t.SendBlock(0x09, {}));
    EXPECT_EQ("complement 09 of 09", t.Error);
    EXPECT_TRUE(dev.WaitForState(TEcuState::Asleep, 3000));
}
