// The tester's side of a dialogue with an ECU that sends arbitrary bytes, in both
// framings: service requests, follow-up acknowledges and the end of communication run
// through the block layer and the line operations against a device that plays back
// the input.
//
// Input: byte 0 flags, byte 1 the written byte after which the device vanishes (0:
// never), byte 2 the services to ask for (three bits each), then the ECU's bytes.
// Flags: bit 0 checksum framing, bit 1 the adapter echoes, bit 2 the echo comes from
// the ECU's bytes instead of the written ones, bit 3 end the communication afterwards,
// bit 4 a keep-alive is due.
//
// The port is opened behind the thread's back, so its reads return at once with what
// is buffered; with all timing values 0 and a complement pause fixed at 0 no step waits
// (the automatic pause would grow to 20 ms at a repeated length byte and be kept before
// every later complement and block byte of the input).
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "line/Iso9141Thread.h"
#include "protocol/Kwp71Protocol.h"
#include "line/Sequence.h"

namespace {

class TNullMemo : public TDebugMemo {
public:
    void Append(const std::string&) override {}
};

class TPlaybackDevice : public TSerialDevice {
public:
    TPlaybackDevice(const uint8_t* ecu, size_t n, bool echo, bool echoFromEcu, int vanishAfter)
        : Ecu(ecu), EcuSize(n), Echo(echo), EchoFromEcu(echoFromEcu), VanishAfter(vanishAfter) {}
    int Open(const std::string&) override { return 0; }
    int SaveSettings() override { return Gone() ? EIO : 0; }
    int ApplySettings(const TLineSettings&) override { return Gone() ? EIO : 0; }
    int RestoreSettings() override { return 0; }
    int Close() override { return 0; }
    int Purge() override {
        Echoes.clear();
        return Gone() ? EIO : 0;
    }
    int Flush() override { return Gone() ? EIO : 0; }
    int Escape(int32_t) override { return Gone() ? EIO : 0; }
    long ReadSome(uint8_t* dest, size_t max) override {
        if (Gone()) return -EIO;
        size_t n = 0;
        while (n < max && !Echoes.empty()) {
            dest[n++] = Echoes.front();
            Echoes.pop_front();
        }
        while (n < max && Pos < EcuSize) dest[n++] = Ecu[Pos++];
        return static_cast<long>(n);
    }
    long WriteSome(const uint8_t* src, size_t n) override {
        if (Gone()) return -EIO;
        for (size_t i = 0; i < n; ++i) {
            ++Written;
            if (Echo && !EchoFromEcu) Echoes.push_back(src[i]);
        }
        return static_cast<long>(n);
    }
    int WaitReadable(TSteadyClock::time_point) override {
        if (Gone()) return -EIO;
        return !Echoes.empty() || Pos < EcuSize ? 1 : 0;
    }
    int WaitWritable(TSteadyClock::time_point) override { return Gone() ? -EIO : 1; }

private:
    bool Gone() const { return VanishAfter > 0 && Written >= VanishAfter; }
    const uint8_t* Ecu;
    size_t EcuSize;
    size_t Pos = 0;
    bool Echo;
    bool EchoFromEcu;
    int VanishAfter;
    int Written = 0;
    std::deque<uint8_t> Echoes;
};

std::unique_ptr<TSequenceList> Service(int which) {
    switch (which & 7) {
        case 0: return std::make_unique<TSequenceList>();  // a list without items
        case 1: return Kwp71Services::Identification();
        case 2: return Kwp71Services::ReadFaultCodes();
        case 3: return Kwp71Services::ClearFaultCodes();
        case 4: return Kwp71Services::ReadRam(16, 0x0120);
        case 5: return Kwp71Services::ReadSnapshot(1);
        case 6: return Kwp71Services::Login(0x1234);
        default: return Kwp71Services::Adaptation(0x21, 3, 100);
    }
}

std::string LogFileName() {
    const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return dir + "/orlavex-fuzz-" + std::to_string(getpid()) + ".log";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const std::string logName = LogFileName();
    const uint8_t flags = data[0];
    const int vanishAfter = data[1];
    const uint8_t services = data[2];

    TNullMemo memo;
    TQueueWindowLink link;
    TCommPort port;
    port.SetDeviceFactory([&](const std::string&) -> std::unique_ptr<TSerialDevice> {
        return std::make_unique<TPlaybackDevice>(data + 3, size - 3, flags & 2, flags & 4, vanishAfter);
    });
    port.SetPortName("playback");
    {
        TIso9141Thread thread(&port, &memo, &link, logName);
        port.Open();
        thread.SetEchoAfterSend(flags & 2);
        thread.SetComplementPauseSetting(0);
        TKwp71Protocol protocol(&thread, &memo);
        protocol.SetSubType((flags & 1) ? stKwp81 : stKwp71);
        protocol.SetInitParameters(5, 0, 0, 0);
        protocol.SetTimingParameters({{"MinTester2EcuTime", 0},
                                      {"MaxTester2EcuTime", 0},
                                      {"MinEcu2TesterTime", 0},
                                      {"MaxEcu2TesterTime", 0},
                                      {"MinInterByteTime", 0},
                                      {"MaxEcuInterByteTime", 0}});

        // What the ECU sends on its own after waking up, then the services.
        bool ok = protocol.ExecuteRequest(
            std::make_unique<TSequenceObject>(std::unique_ptr<TSequence>(), rkExecute).get());
        for (int round = 0; ok && round < 2; ++round) {
            auto request = std::make_unique<TSequenceObject>(Service(services >> (3 * round)), rkExecute);
            ok = protocol.ExecuteRequest(request.get());
            if (request->ResponseCount() > request->RequestCount()) __builtin_trap();
        }
        if (flags & 16) protocol.IdleElapsed();
        if (flags & 8) {
            auto stop = std::make_unique<TSequenceObject>(rkStop);
            protocol.Disconnect(stop.get());
        }
        link.RunPending();
    }
    port.Close();
    return 0;
}
