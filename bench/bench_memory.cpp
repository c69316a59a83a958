// A whole 64 KiB ROM read at 10400 baud with every ECU delay 0, in blocks of 16 and of
// 252 bytes: each as elapsed time over the time the line alone needs (every byte on the
// wire at 10 bit times), and what the larger block buys (elapsed at 16 over elapsed at 252).
// Then a ROM of long runs of FF and 00 (as erased flash is) in blocks of 252, on a quiet
// machine and with a second program spinning on a core. `runs` as an argument measures
// only the latter.
#include <cstdio>
#include <cstring>

#include "bench/BenchSupport.h"
#include "session/MemoryJob.h"

using namespace bench;

namespace {

// One 64 KiB read of the ROM in blocks of `block`: the median ratio; false when it failed.
bool Measure(TBenchSession& session, TSimDevice& sim, int32_t block, int repeats, const std::string& what,
             double& elapsedP50) {
    std::vector<double> ratios, testerRatios, elapsed;
    for (int k = 0; k < repeats; ++k) {
        TMemoryRange range;
        range.Kind = TMemoryKind::Rom;
        range.From = 0;
        range.To = 0xFFFF;
        range.Block = block;
        double seconds = 0, wireSeconds = 0, ecuIdleSeconds = 0;
        if (!TimedMemoryRead(session, sim, range, 900000, seconds, wireSeconds, &ecuIdleSeconds)) {
            std::fprintf(stderr, "%s: the 64 KiB dump in blocks of %d failed\n", what.c_str(), block);
            return false;
        }
        ratios.push_back(seconds / wireSeconds);
        testerRatios.push_back(seconds / (wireSeconds + ecuIdleSeconds));
        elapsed.push_back(seconds);
        std::printf("%s, block %d: elapsed %s s, line-limited %s s, ratio %s\n", what.c_str(), block,
                    Fixed(seconds, 2).c_str(), Fixed(wireSeconds, 2).c_str(), Fixed(seconds / wireSeconds, 3).c_str());
    }
    const TDistribution d = Distribute(ratios);
    elapsedP50 = Distribute(elapsed).P50;
    Goal("19 ROM 64 KiB at 10400 baud, " + what + ", block " + std::to_string(block) + ", elapsed / line-limited",
         Fixed(d.P50, 3) + " (" + Fixed(elapsedP50, 1) + " s, n=" + std::to_string(d.Count) + ")", "<= 1.05",
         d.P50 <= 1.05);
    Info("19 ROM 64 KiB at 10400 baud, " + what + ", block " + std::to_string(block) +
             ", elapsed / (line-limited + simulated ECU's idle)",
         Fixed(Distribute(testerRatios).P50, 3));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = RepeatsArgument(argc, argv, 1);
    bool runsOnly = false;
    for (int i = 1; i < argc; ++i) runsOnly = runsOnly || std::strcmp(argv[i], "runs") == 0;

    constexpr int32_t baud = 10400;
    if (!runsOnly) {
        TEcuModel model = FastModel(baud);
        model.Rom.assign(0x10000, 0);
        for (size_t a = 0; a < model.Rom.size(); ++a) model.Rom[a] = static_cast<uint8_t>((a & 0xFF) ^ (a >> 8));
        auto device = std::make_unique<TSimDevice>(model);
        TSimDevice* sim = device.get();
        TBenchSession session("sim", baud, std::move(device), ScratchDir() + "/memory.log");
        if (!session.Start()) {
            std::fprintf(stderr, "the ECU did not wake\n");
            return 1;
        }
        double elapsedAt[2] = {0, 0};
        const int32_t blocks[2] = {16, 252};
        for (int which = 0; which < 2; ++which) {
            if (!Measure(session, *sim, blocks[which], repeats, "pattern", elapsedAt[which])) return 1;
        }
        Info("19 ROM 64 KiB at 10400 baud, elapsed block 16 / block 252", Fixed(elapsedAt[0] / elapsedAt[1], 2));
        session.Stop();
    }
    for (const bool loaded : {false, true}) {
        TEcuModel model = FastModel(baud);
        model.Rom = RunsImage(0x10000);
        auto device = std::make_unique<TSimDevice>(model);
        TSimDevice* sim = device.get();
        TBenchSession session("sim", baud, std::move(device), ScratchDir() + "/memory-runs.log");
        if (!session.Start()) {
            std::fprintf(stderr, "the ECU did not wake\n");
            return 1;
        }
        TBusyLoad load(loaded);
        double elapsed = 0;
        if (!Measure(session, *sim, 252, repeats, loaded ? "runs of FF/00, busy loop beside" : "runs of FF/00",
                     elapsed)) {
            return 1;
        }
        Info("19 ROM 64 KiB runs of FF/00" + std::string(loaded ? ", busy loop beside" : "") + ": complement pause at the end",
             std::to_string(session.Thread().GetComplementPause()) + " ms");
        session.Stop();
    }
    return 0;
}
