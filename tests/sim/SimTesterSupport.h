// A small tester that drives any serial device byte by byte: the 5-baud wake-up, the
// key-byte handshake and KWP71/KWP81 blocks. Used to look at the simulator's wire.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "port/Serialcomm.h"
#include "sim/SimDevice.h"

// The built-in model, lenient about the 5-baud timing: a busy test machine may wake the
// tester's thread late, and most tests are not about the wake-up's timing.
inline TEcuModel TolerantModel() {
    TEcuModel m = TEcuModel::Default();
    // Widens the model's tolerance for the wake-up's edges; the wake-up test's strict cases set it
    // back to 20 so that they can see a late or early edge rejected.
    m.Timing.FiveBaudTolerance = 60;
    return m;
}

// Opens the device by name and sets the line to 4800 baud: 0 or the first error.
inline int OpenAt4800(TSerialDevice& device, const std::string& name) {
    // An error from Open is returned before any line setting is applied.
    if (int err = device.Open(name)) return err;
    TLineSettings s;
    s.BaudRate = 4800;
    return device.ApplySettings(s);
}

// One received block: a Title or Counter of -1 means it was not read, and a KWP81 block always
// leaves Counter at -1 because its frame carries no counter.
struct TSimBlock {
    int Title = -1;
    std::vector<uint8_t> Data;
    int Counter = -1;
};

// A tester that does one step at a time on a shared device. Kwp81 picks the framing for SendBlock
// and ReceiveBlock, and Counter carries the KWP71 block counter from one block to the next. Every
// failing step returns false through Fail, which leaves its reason in Error for the caller to show
// or compare.
class TSimTester {
public:
    explicit TSimTester(TSerialDevice& device, bool echo = true) : Dev(device), Echo(echo) {}

    TSerialDevice& Dev;
    // When true, Send expects each written byte to come back from the line before it reads
    // anything else.
    bool Echo;
    // Nothing in this class sets this, so blocks use the KWP71 framing unless the caller sets it.
    bool Kwp81 = false;
    uint8_t Counter = 0;  // last block counter seen on the line
    std::string Error;    // what went wrong in the last failed step

    // A steady-clock deadline ms milliseconds from now, in the form the device's Wait calls take.
    static std::chrono::steady_clock::time_point In(int ms) {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }

    // The address at 5 baud through the break; shiftMs moves the boundary of line state i.
    void FiveBaud(uint8_t address, const std::array<int, 10>& shiftMs = {}) {
        using namespace std::chrono;
        // The break set at t0 is the start bit. Edge i falls at 200*i ms plus shiftMs[i], and for
        // i of 1 to 8 it puts out address bit i-1, least significant first, holding the line low
        // for a 0. Edge 9 releases the line for the stop bit. For example, 0x10 keeps the break
        // through 800 ms, clears it at 1000, sets it again at 1200 and releases it at 1800.
        const auto t0 = steady_clock::now();
        Dev.Escape(escSetBreak);
        for (int i = 1; i <= 9; ++i) {
            std::this_thread::sleep_until(t0 + milliseconds(200 * i + shiftMs[static_cast<size_t>(i)]));
            const bool low = i <= 8 && !((address >> (i - 1)) & 1);
            Dev.Escape(low ? escSetBreak : escClrBreak);
        }
        // Waits until 150 ms into the stop bit before the purge, which is ahead of the sync byte
        // that the timing test expects only after the stop bit ends at 2000 ms plus W1. A shift
        // that pushes edge 9 past 1950 makes this sleep return at once.
        std::this_thread::sleep_until(t0 + milliseconds(1950));
        Dev.Purge();
    }

    // Gathers up to n bytes before one deadline. It returns fewer when the wait times out or
    // fails, or when a read fails, so callers judge by the size. A read that returns 0 just waits
    // again.
    std::vector<uint8_t> Read(size_t n, int timeoutMs) {
        std::vector<uint8_t> out;
        const auto deadline = In(timeoutMs);
        while (out.size() < n) {
            int r = Dev.WaitReadable(deadline);
            if (r != 1) break;
            uint8_t buf[64];
            // Never asks for more than is still wanted, so bytes past n stay in the device for the
            // next read.
            long got = Dev.ReadSome(buf, std::min(sizeof buf, n - out.size()));
            if (got < 0) break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

    bool ReadByte(uint8_t& b, int timeoutMs) {
        std::vector<uint8_t> r = Read(1, timeoutMs);
        if (r.size() != 1) return false;
        b = r[0];
        return true;
    }

    // Loops over partial writes, and each wait gets a fresh 2-second deadline.
    bool WriteAll(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            if (Dev.WaitWritable(In(2000)) != 1) return Fail("write stalled");
            long n = Dev.WriteSome(bytes.data() + done, bytes.size() - done);
            if (n < 0) return Fail("write failed");
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Writes b and, with the echo on, reads it back.
    bool Send(uint8_t b) {
        if (!WriteAll({b})) return false;
        if (!Echo) return true;
        uint8_t e = 0;
        if (!ReadByte(e, 1500)) return Fail("no echo of " + Hex(b));
        if (e != b) return Fail("echo " + Hex(e) + " of " + Hex(b));
        return true;
    }

    // The KWP71 byte exchange: the other side answers each byte with 0xFF minus it, so 0x03 must
    // be answered by 0xFC.
    bool SendExpectComplement(uint8_t b) {
        if (!Send(b)) return false;
        uint8_t c = 0;
        if (!ReadByte(c, 1500)) return Fail("no complement of " + Hex(b));
        if (c != 0xFF - b) return Fail("complement " + Hex(c) + " of " + Hex(b));
        return true;
    }

    // The reverse role: a read failure leaves "no byte", and a failed Send leaves its own error.
    bool ReceiveAndComplement(uint8_t& b, int timeoutMs) {
        if (!ReadByte(b, timeoutMs)) return Fail("no byte");
        return Send(static_cast<uint8_t>(0xFF - b));
    }

    // Sync byte, key bytes and the complement of key byte 2; the key bytes are returned.
    bool Handshake(std::vector<uint8_t>& keys, size_t keyCount = 5) {
        uint8_t sync = 0;
        if (!ReadByte(sync, 1500)) return Fail("no sync byte");
        if (sync != 0x55) return Fail("sync byte " + Hex(sync));
        // Asks for up to keyCount bytes but accepts any count from two, because only key byte 2 is
        // needed. With the simulator's 0x8A the reply is 0x75.
        keys = Read(keyCount, 1000);
        if (keys.size() < 2) return Fail("key bytes missing");
        // The reply goes out 30 ms after the key bytes have been read.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return Send(static_cast<uint8_t>(0xFF - keys[1]));
    }

    bool WakeUp(uint8_t address) {
        FiveBaud(address);
        std::vector<uint8_t> keys;
        return Handshake(keys);
    }

    bool SendBlock(uint8_t title, const std::vector<uint8_t>& data, int counter = -1) {
        if (Kwp81) {
            // KWP81 frame: the length counts the title, the data and the checksum, and the
            // checksum is the 8-bit sum of the length, title and data bytes. The bytes are only
            // echoed and never complemented.
            std::vector<uint8_t> b{static_cast<uint8_t>(data.size() + 2), title};
            b.insert(b.end(), data.begin(), data.end());
            uint8_t sum = 0;
            for (uint8_t x : b) sum = static_cast<uint8_t>(sum + x);
            b.push_back(sum);
            for (uint8_t x : b)
                if (!Send(x)) return false;
            return true;
        }
        // An explicit counter wins. Otherwise it is one past the last counter seen, which after a
        // received block is the ECU's, and it wraps from 255 to 0.
        Counter = static_cast<uint8_t>(counter >= 0 ? counter : Counter + 1);
        // KWP71 frame: the length counts itself, the counter, the title and the data, but not the
        // end byte 0x03. An acknowledgement with no data is 03, counter, 09, and then 03.
        std::vector<uint8_t> b{static_cast<uint8_t>(data.size() + 3), Counter, title};
        b.insert(b.end(), data.begin(), data.end());
        for (uint8_t x : b)
            if (!SendExpectComplement(x)) return false;
        // The end byte is sent without expecting a complement.
        return Send(0x03);
    }

    bool ReceiveBlock(TSimBlock& block, int firstTimeoutMs = 1500) {
        block = TSimBlock{};
        uint8_t len = 0;
        if (Kwp81) {
            if (!ReadByte(len, firstTimeoutMs)) return Fail("no block");
            std::vector<uint8_t> rest = Read(len, 1000);
            // A length below 2 leaves no room for the title and the checksum. The check comes
            // before rest is indexed.
            if (rest.size() != len || len < 2) return Fail("short block");
            block.Title = rest[0];
            block.Data.assign(rest.begin() + 1, rest.end() - 1);
            uint8_t sum = len;
            // The sum starts from the length byte and adds every byte except the checksum itself.
            for (size_t i = 0; i + 1 < rest.size(); ++i) sum = static_cast<uint8_t>(sum + rest[i]);
            if (sum != rest.back()) return Fail("checksum");
            return true;
        }
        // The length byte is complemented like every other byte, so the ECU knows it was heard. A
        // read failure here shows up as "no block: no byte".
        if (!ReceiveAndComplement(len, firstTimeoutMs)) return Fail("no block: " + Error);
        std::vector<uint8_t> b{len};
        // Reads len-1 more bytes, so b holds exactly the len counted bytes: length, counter, title
        // and data.
        for (int i = 1; i < len; ++i) {
            uint8_t x = 0;
            if (!ReceiveAndComplement(x, 1000)) return false;
            b.push_back(x);
        }
        uint8_t end = 0;
        if (!ReadByte(end, 500)) return Fail("no block end");
        // A length below 3 has no counter or title, and it is rejected only once its bytes have
        // been taken off the line.
        if (end != 0x03 || len < 3) return Fail("bad block end");
        // Keeping the ECU's counter makes the next SendBlock use that counter plus 1.
        Counter = b[1];
        block.Counter = b[1];
        block.Title = b[2];
        block.Data.assign(b.begin() + 3, b.end());
        return true;
    }

    // Titles after which Collect acknowledges with title 0x09 and waits for another block.
    static bool IsChain(int title) { return title == 0xF4 || title == 0xF6 || title == 0xFC; }

    // Receives answer blocks, acknowledging those that announce more.
    bool Collect(std::vector<TSimBlock>& answers) {
        for (;;) {
            TSimBlock b;
            if (!ReceiveBlock(b)) return false;
            answers.push_back(b);
            if (!IsChain(b.Title)) return true;
            if (!SendBlock(0x09, {})) return false;
        }
    }

    bool Exchange(uint8_t title, const std::vector<uint8_t>& data, std::vector<TSimBlock>& answers) {
        answers.clear();
        return SendBlock(title, data) && Collect(answers);
    }

    // Two upper-case digits, for example 0x0D gives "0D". The wake-up tests compare Error texts
    // built from these exactly.
    static std::string Hex(uint8_t b) {
        const char* d = "0123456789ABCDEF";
        return std::string{d[b >> 4], d[b & 15]};
    }

private:
    // Always returns false so that callers can return it directly.
    bool Fail(const std::string& what) {
        Error = what;
        return false;
    }
};
