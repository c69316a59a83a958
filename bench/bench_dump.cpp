// Dump throughput: the ROM dump, the EEPROM dump and a 2 KiB stretch of the RAM dump at
// 10400 and 4800 baud with every ECU delay 0, each as elapsed time over the time the
// line alone needs (every byte on the wire at 10 bit times; an echo is the same byte).
// The images hold long runs of FF and 00 (erased flash, cleared RAM) and bytes 03; at
// 10400 baud once more with a second program spinning on a core.
// Then the same RAM stretch against an ECU that takes no complement sooner than 3 ms
// after its byte, with the automatic complement pause, over the line time plus the
// pause before every tester byte that follows an ECU byte.
#include <cstdio>
#include <cstring>

#include "bench/BenchSupport.h"
#include "line/Sequence.h"

using namespace bench;

namespace {

struct TDump {
    const char* Name;
    std::vector<std::unique_ptr<TSequenceList>> (*Lists)();
    size_t Blocks;  // 0: all
};

std::vector<std::unique_ptr<TSequenceList>> Rom() { return Kwp71Services::DumpRom(); }
std::vector<std::unique_ptr<TSequenceList>> Eeprom() { return Kwp71Services::DumpEeprom(); }
std::vector<std::unique_ptr<TSequenceList>> Ram() { return Kwp71Services::DumpRam(); }

}  // namespace

int main(int argc, char** argv) {
    const int repeats = RepeatsArgument(argc, argv, 3);

    const TDump dumps[] = {{"ROM", Rom, 0}, {"EEPROM", Eeprom, 0}, {"RAM 2 KiB", Ram, 128}};
    const struct {
        int32_t Baud;
        bool Loaded;
    } passes[] = {{10400, false}, {4800, false}, {10400, true}};
    for (const auto& pass : passes) {
        const int32_t baud = pass.Baud;
        const std::string at = std::to_string(baud) + " baud" + (pass.Loaded ? ", busy loop beside" : "");
        TEcuModel model = FastModel(baud);
        model.Rom = RunsImage(model.Rom.size());
        model.Eeprom = RunsImage(model.Eeprom.size());
        model.Ram = RunsImage(model.Ram.size());
        model.RamValues.clear();
        auto device = std::make_unique<TSimDevice>(model);
        TSimDevice* sim = device.get();
        TBenchSession session("sim", baud, std::move(device),
                               ScratchDir() + "/dump-" + std::to_string(baud) + ".log");
        if (!session.Start()) {
            std::fprintf(stderr, "%d baud: the ECU did not wake\n", baud);
            return 1;
        }
        TBusyLoad load(pass.Loaded);
        for (const TDump& dump : dumps) {
            std::vector<double> ratios;
            std::vector<double> testerGaps, ecuGaps;
            double lineMs = 0;
            for (int k = 0; k < repeats; ++k) {
                // Start right after a keep-alive, so that none runs into the dump.
                session.WaitNextResult(2000);
                auto lists = dump.Lists();
                if (dump.Blocks) lists.resize(dump.Blocks);
                const int64_t failedBefore = session.FailedResults();
                const auto start = Clock::now();
                const auto done = session.RunRequests(std::move(lists), 120000);
                if (done == Clock::time_point{} || session.FailedResults() != failedBefore) {
                    std::fprintf(stderr, "%s: the %s dump failed\n", at.c_str(), dump.Name);
                    return 1;
                }
                double wireSeconds = 0;
                const TLineByte* previous = nullptr;
                for (const TLineByte& b : sim->LineRecord()) {
                    if (b.Start < start || b.End > done) continue;
                    wireSeconds += 10.0 / b.BaudRate;
                    // Where the line stood idle: before a tester byte the tester was late,
                    // before an ECU byte the simulated ECU.
                    if (previous && b.Start > previous->End) {
                        const double gap = std::chrono::duration<double, std::milli>(b.Start - previous->End).count();
                        (b.Source == TLineSource::Tester ? testerGaps : ecuGaps).push_back(gap);
                    }
                    previous = &b;
                }
                const double elapsed = std::chrono::duration<double>(done - start).count();
                ratios.push_back(elapsed / wireSeconds);
                lineMs = wireSeconds * 1000;
                sim->ClearLineRecord();
            }
            const TDistribution d = Distribute(ratios);
            std::printf("%s %s: line-limited %s ms, ratios", at.c_str(), dump.Name, Fixed(lineMs, 1).c_str());
            for (double r : ratios) std::printf(" %s", Fixed(r, 3).c_str());
            std::printf("\n");
            auto sum = [](const std::vector<double>& v) { double t = 0; for (double x : v) t += x; return t; };
            const TDistribution tg = Distribute(testerGaps), eg = Distribute(ecuGaps);
            std::printf("  idle line before tester bytes: %s ms in all; %s\n", Fixed(sum(testerGaps), 1).c_str(),
                        Describe(tg, "ms", 4).c_str());
            std::printf("  idle line before ECU bytes:    %s ms in all; %s\n", Fixed(sum(ecuGaps), 1).c_str(),
                        Describe(eg, "ms", 4).c_str());
            Info("3 dump " + std::string(dump.Name) + " at " + at + ", line idle (tester / ECU side)",
                 Fixed(sum(testerGaps) / repeats, 1) + " / " + Fixed(sum(ecuGaps) / repeats, 1) + " ms a dump of " +
                     Fixed(lineMs, 1) + " ms line time");
            // The median of the repeats is the figure; the worst is shown beside it.
            Goal("3 dump " + std::string(dump.Name) + " at " + at + ", elapsed / line-limited",
                 Fixed(d.P50, 3) + " (worst " + Fixed(d.Max, 3) + ", n=" + std::to_string(d.Count) + ")",
                 "<= 1.05", d.P50 <= 1.05);
        }
        session.Stop();
    }

    {
        TEcuModel model = FastModel(4800);
        model.Timing.LeastComplementTime = 3;
        auto device = std::make_unique<TSimDevice>(model);
        TSimDevice* sim = device.get();
        TBenchSession session("sim", 4800, std::move(device), ScratchDir() + "/dump-slow-ecu.log");
        if (!session.Start()) {
            std::fprintf(stderr, "slow ECU: the ECU did not wake\n");
            return 1;
        }
        session.WaitNextResult(2000);
        auto lists = Kwp71Services::DumpRam();
        lists.resize(128);
        const int64_t failedBefore = session.FailedResults();
        const int32_t repeatsBefore = sim->Status().Repeats;
        const auto start = Clock::now();
        const auto done = session.RunRequests(std::move(lists), 600000);
        if (done == Clock::time_point{} || session.FailedResults() != failedBefore) {
            std::fprintf(stderr, "slow ECU: the RAM dump failed\n");
            return 1;
        }
        const int32_t pause = session.Thread().GetComplementPause();  // raised by the first block
        double wireSeconds = 0;
        int paused = 0;
        const TLineByte* previous = nullptr;
        for (const TLineByte& b : sim->LineRecord()) {
            if (b.Start < start || b.End > done) continue;
            wireSeconds += 10.0 / b.BaudRate;
            if (previous && previous->Source == TLineSource::Ecu && b.Source == TLineSource::Tester) ++paused;
            previous = &b;
        }
        const double limitMs = wireSeconds * 1000 + paused * static_cast<double>(pause);
        const double elapsedMs = std::chrono::duration<double, std::milli>(done - start).count();
        std::printf("4800 baud RAM 2 KiB, ECU needs 3 ms: pause %d ms, line %s ms + %d pauses = %s ms, elapsed %s ms, "
                    "repeats during the dump %d\n",
                    pause, Fixed(wireSeconds * 1000, 1).c_str(), paused, Fixed(limitMs, 1).c_str(),
                    Fixed(elapsedMs, 1).c_str(), sim->Status().Repeats - repeatsBefore);
        Info("3 dump RAM 2 KiB at 4800 baud, ECU needs 3 ms: automatic pause, elapsed",
             Fixed(elapsedMs / 1000, 2) + " s, pause " + std::to_string(pause) + " ms");
        Goal("3 dump RAM 2 KiB at 4800 baud, ECU needs 3 ms, elapsed / (line + pauses)",
             Fixed(elapsedMs / limitMs, 3) + " (limit " + Fixed(limitMs / 1000, 2) + " s)", "<= 1.10",
             elapsedMs / limitMs <= 1.10 && sim->Status().Repeats == repeatsBefore);
        session.Stop();
    }
    return 0;
}
