// The byte exchange on the K-line, its log lines, and the 5-baud wake-up.
#include <algorithm>
#include <thread>

#include "line/Iso9141Thread.h"

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(20);
constexpr int32_t kWriteTimeoutMs = 2000;
constexpr int32_t kEchoTimeoutMs = 2000;
constexpr int32_t kComplementTimeoutMs = 500;
constexpr int32_t kBitTimeMs = 200;     // 5 baud
constexpr int32_t kAfterStopBitMs = 150;
constexpr int64_t kSpinMarginMs = 2;    // sleep until this close to an edge, then spin

std::string HexBytes(const uint8_t* bytes, int32_t n) {
    std::string s;
    for (int32_t i = 0; i < n; ++i) s += " " + HexText(bytes[i]);
    return s;
}

}  // namespace

TIso9141Thread::TReadEnd TIso9141Thread::ReadWithTimeouts(uint8_t* dest, int32_t n, int32_t totalMs, int32_t& got) {
    got = 0;
    TSerialDevice* device = Port ? Port->Handle() : nullptr;
    if (!device) return TReadEnd::WaitFailed;
    if (n <= 0) return TReadEnd::Complete;
    const int32_t interval = ReadIntervalTimeout;
    const auto deadline = totalMs < 0 ? TSteadyClock::time_point::max()
                                      : TSteadyClock::now() + std::chrono::milliseconds(totalMs);
    TSteadyClock::time_point lastByte{};
    bool waited = false;
    LastReadAtOnce = false;
    for (;;) {
        long r = device->ReadSome(dest + got, static_cast<size_t>(n - got));
        if (r < 0) return TReadEnd::ReadFailed;
        if (r > 0) {
            if (got == 0) LastReadAtOnce = !waited;
            got += static_cast<int32_t>(r);
            lastByte = TSteadyClock::now();
            if (got == n) return TReadEnd::Complete;
            continue;
        }
        if (interval == kReadAtOnce) return TReadEnd::Complete;
        const auto now = TSteadyClock::now();
        auto until = deadline;
        if (got > 0 && interval > 0) {
            // After the first byte a quiet gap longer than the interval ends the read.
            const auto gapEnd = lastByte + std::chrono::milliseconds(interval);
            if (gapEnd <= deadline) {
                if (now >= gapEnd) return TReadEnd::Complete;
                until = gapEnd;
            }
        }
        if (now >= deadline) return TReadEnd::Timeout;
        if (Interrupted()) return TReadEnd::WaitFailed;
        if (until - now > kWaitSlice) until = now + kWaitSlice;
        if (device->WaitReadable(until) < 0) return TReadEnd::WaitFailed;
        waited = true;
    }
}

bool TIso9141Thread::WriteAll(const uint8_t* bytes, int32_t n) {
    TSerialDevice* device = Port ? Port->Handle() : nullptr;
    if (!device) return false;
    const auto deadline = TSteadyClock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    int32_t done = 0;
    while (done < n) {
        long w = device->WriteSome(bytes + done, static_cast<size_t>(n - done));
        if (w < 0) return false;
        if (w > 0) {
            done += static_cast<int32_t>(w);
            continue;
        }
        const auto now = TSteadyClock::now();
        if (now >= deadline || Interrupted()) return false;
        if (device->WaitWritable(std::min(deadline, now + kWaitSlice)) < 0) return false;
    }
    return true;
}

bool TIso9141Thread::SendBytes(const uint8_t* bytes, int32_t n, int64_t* endCount) {
    n = std::max<int32_t>(n, 0);
    const bool written = WriteAll(bytes, n);
    const int64_t sendTime = QueryCounter();
    if (endCount) *endCount = sendTime;
    LastSendCount = sendTime;
    LastWriteCount = sendTime;

    bool result = written;
    std::string echoLine;
    if (EchoAfterSend) {
        std::vector<uint8_t> echo(static_cast<size_t>(n));
        int32_t got = 0;
        bool echoRead = false;
        int64_t echoTime = 0;
        if (written) {
            echoRead = ReadWithTimeouts(echo.data(), n, kEchoTimeoutMs, got) == TReadEnd::Complete;
            echoTime = QueryCounter();
            if (echoRead && endCount) *endCount = echoTime;
            if (echoRead) LastSendCount = echoTime;
        }
        const bool same = echoRead && got == n && std::equal(echo.begin(), echo.end(), bytes);
        result = same;
        echoLine = written ? FormatTimeStamp(echoTime) : std::string("------");
        echoLine += " echo: ";
        if (echoRead) {
            echoLine += HexBytes(echo.data(), got) + (same ? " OK" : " error");
        } else {
            echoLine += "nothing/error";
        }
        echoLine += "\n";
    }
    WriteLog(FormatTimeStamp(sendTime) + " send: " + (written ? HexBytes(bytes, n) : "nothing/error") + "\n");
    if (!echoLine.empty()) WriteLog(echoLine);
    return result;
}

bool TIso9141Thread::ReceiveBytes(uint8_t* dest, int32_t n, int32_t& received, int32_t timeoutMs,
                                  int32_t* receptionTime) {
    received = 0;
    n = std::max<int32_t>(n, 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(n));
    int32_t got = 0;
    const TReadEnd end = ReadWithTimeouts(buffer.data(), n, timeoutMs, got);
    std::string errorWord;
    switch (end) {
    case TReadEnd::Complete: break;
    case TReadEnd::Timeout:
        WorkerMemo("error rcv wait timeout");
        errorWord = " errTimeout ";
        break;
    case TReadEnd::WaitFailed: errorWord = " errWait "; break;
    case TReadEnd::ReadFailed: errorWord = " errOverlap "; break;
    }
    const bool ok = end == TReadEnd::Complete;
    const int64_t now = QueryCounter();
    LastReceiveCount = now;
    if (ok) {
        if (receptionTime) *receptionTime = static_cast<int32_t>(TicksToMs(now - LogStartCount));
        received = got;
    }
    std::copy(buffer.begin(), buffer.begin() + got, dest);
    WriteLog(FormatTimeStamp(now) + errorWord + " rcvd:       " + (ok ? "" : "nothing/error") +
             HexBytes(buffer.data(), got) + "\n");
    return ok;
}

bool TIso9141Thread::SendPaced(const uint8_t* bytes, int32_t n) {
    if (!SpinUntil(LastReceiveCount + MsToTicks(MinEcu2TesterTime))) return false;
    const int32_t gap = MinInterByteTime;
    if (gap == 0) return SendBytes(bytes, n);
    int64_t previousEnd = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0 && !SpinUntil(previousEnd + MsToTicks(gap))) return false;
        if (!SendBytes(bytes + i, 1, &previousEnd)) return false;
    }
    return true;
}

bool TIso9141Thread::SendByte(uint8_t b) { return SendBytes(&b, 1); }

bool TIso9141Thread::ReceiveByte(uint8_t& b, int32_t timeoutMs, int32_t* receptionTime) {
    uint8_t value = 0;
    int32_t received = 0;
    int32_t time = 0;
    if (!ReceiveBytes(&value, 1, received, timeoutMs, &time) || received != 1) return false;
    b = value;
    if (receptionTime) *receptionTime = time;
    return true;
}

bool TIso9141Thread::SendByteExpectComplement(uint8_t b) {
    if (!WaitComplementPause()) return false;
    const bool sent = SendBytes(&b, 1);
    uint8_t answer = 0;
    int32_t received = 0;
    const bool came = ReceiveBytes(&answer, 1, received, kComplementTimeoutMs);
    return sent && came && received == 1 && answer == static_cast<uint8_t>(0xFF - b);
}

bool TIso9141Thread::ReceiveByteAndComplement(uint8_t& b, int32_t timeoutMs, int32_t* receptionTime) {
    uint8_t value = 0;
    if (!ReceiveByte(value, timeoutMs, receptionTime)) return false;
    b = value;
    return SendComplement(value);
}

bool TIso9141Thread::SendComplement(uint8_t received) {
    if (!WaitComplementPause()) return false;
    return SendByte(static_cast<uint8_t>(0xFF - received));
}

bool TIso9141Thread::WaitComplementPause() {
    const int32_t pause = ComplementPause;
    if (pause <= 0) return true;
    return SpinUntil(LastReceiveCount + MsToTicks(pause));
}

int32_t TIso9141Thread::LastReplyGapMs() const {
    if (LastReceiveCount < LastSendCount) return -1;
    return static_cast<int32_t>(TicksToMs(LastReceiveCount - LastWriteCount));
}

TIso9141Thread::TAwait TIso9141Thread::AwaitByte(uint8_t& b, int32_t timeoutMs) {
    uint8_t value = 0;
    int32_t got = 0;
    const TReadEnd end = ReadWithTimeouts(&value, 1, timeoutMs, got);
    if (end == TReadEnd::Timeout && got == 0) return TAwait::Quiet;
    const bool ok = end == TReadEnd::Complete && got == 1;
    const int64_t now = QueryCounter();
    LastReceiveCount = now;
    const char* errorWord = ok ? "" : end == TReadEnd::ReadFailed ? " errOverlap " : " errWait ";
    WriteLog(FormatTimeStamp(now) + errorWord + " rcvd:       " + (ok ? "" : "nothing/error") +
             HexBytes(&value, got) + "\n");
    if (!ok) return TAwait::Failed;
    b = value;
    return TAwait::Byte;
}

bool TIso9141Thread::RaiseComplementPause() {
    if (ComplementPauseSetting != kPauseAuto) {
        // The log shows every repeat; the operator hears it once a session.
        if (!FixedPauseTold) {
            FixedPauseTold = true;
            WorkerMemo("The ECU repeats bytes: its complements come too early; raise Cpl pause above " +
                       std::to_string(ComplementPause.load()) + " ms or set it to auto");
        }
        return false;
    }
    const int32_t now = ComplementPause;
    for (int32_t step : kPauseSteps) {
        if (step <= now) continue;
        ComplementPause = step;
        CarriedPause = step;
        const std::string text = "complement pause raised to " + std::to_string(step) + " ms";
        LogNote(text);
        WorkerMemo("Complement pause raised to " + std::to_string(step) + " ms");
        return true;
    }
    return false;
}

void TIso9141Thread::RestoreComplementPause(int32_t value) {
    if (ComplementPauseSetting != kPauseAuto || value < 0 || value >= ComplementPause) return;
    ComplementPause = value;
    CarriedPause = value;
    LogNote("complement pause back to " + std::to_string(value) + " ms: the equal byte was data");
    WorkerMemo("Complement pause back to " + std::to_string(value) + " ms");
}

// ---------------------------------------------------------------- 5-baud wake-up

bool TIso9141Thread::SpinUntil(int64_t counter) {
    const int64_t margin = MsToTicks(kSpinMarginMs);
    const int64_t began = QueryCounter();
    for (;;) {
        const int64_t now = QueryCounter();
        if (now >= counter) return true;
        if (Interrupted()) return false;
        // A stop holds the pauses the ECU needs, so the exchange under way still ends well,
        // but none far beyond any ECU's patience: those would only hold the stop up.
        if (StopRequested && OnWorker()) counter = std::min(counter, began + MsToTicks(kStopPauseLimitMs));
        const int64_t left = counter - now;
        if (left > margin) {
            auto sleep = std::chrono::milliseconds(TicksToMs(left - margin));
            std::this_thread::sleep_for(std::clamp(sleep, std::chrono::milliseconds(0),
                                                   std::chrono::duration_cast<std::chrono::milliseconds>(kWaitSlice)));
        }
    }
}

bool TIso9141Thread::SleepGated(int32_t ms) {
    const auto deadline = TSteadyClock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto now = TSteadyClock::now();
        if (now >= deadline) return true;
        if (Interrupted()) return false;
        std::this_thread::sleep_for(std::min<TSteadyClock::duration>(deadline - now, kWaitSlice));
    }
}

void TIso9141Thread::SetLineLow(bool low) {
    if (low) {
        Port->SetRTS();
        Port->SetBreak();
    } else {
        Port->ClearRTS();
        Port->ClearBreak();
    }
}

bool TIso9141Thread::FiveBaudInit(uint8_t address) {
    // Start bit low, eight data bits least significant first (low for 0), stop bit high.
    bool low[10];
    low[0] = true;
    for (int bit = 0; bit < 8; ++bit) low[1 + bit] = ((address >> bit) & 1) == 0;
    low[9] = false;

    // An ECU that heard part of a cut-off address decodes until that frame's stop bit
    // and would miss a start bit inside it; let the old frame and one more bit pass.
    if (FiveBaudQuietUntil != 0) {
        const bool waited = SpinUntil(FiveBaudQuietUntil);
        if (!waited) return true;  // halted again: the line is still idle
        FiveBaudQuietUntil = 0;
    }

    const int64_t t0 = QueryCounter();
    SetLineLow(low[0]);
    int64_t stopBit = t0;
    for (int i = 1; i < 10; ++i) {
        // Every edge is measured from t0 so that late edges do not add up.
        if (!SpinUntil(t0 + MsToTicks(static_cast<int64_t>(i) * kBitTimeMs))) {
            SetLineLow(false);  // halted: leave the line idle
            FiveBaudQuietUntil = t0 + MsToTicks(11 * kBitTimeMs);
            return true;
        }
        if (i == 9) stopBit = QueryCounter();
        SetLineLow(low[i]);
    }
    SleepGated(kAfterStopBitMs);
    Port->Purge();
    WriteLog(FormatTimeStamp(stopBit) + " 5 baud init send " + HexText(address) + "\n");
    return true;
}
