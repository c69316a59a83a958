// Definitions: loading a generated file of 10,000 entries, and decoding rows.
// Sanity figures (time per entry, per row), no goal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>

#include "bench/BenchSupport.h"
#include "definitions/DefinitionFile.h"

using namespace bench;

namespace {

constexpr int kEntries = 10000;

const char* kRows =
    "3,Speed,7,0x01,0x90,0x06,0x00,0x28,0xA0,0x33,"
    "Gear,2,\"#scaling,list,1\",\"#list,gears\","
    "Coolant,2,\"#scaling,unsigned,1,x*0.75-48\",\"#prefixunit,degC\"";

std::string GeneratedFile() {
    const std::string path = ScratchDir() + "/generated.def";
    std::ofstream f(path, std::ios::binary);
    f << "% generated: " << kEntries << " entries\n#list,gears,0,neutral\n#list,gears,1,\"first gear\"\n";
    for (int i = 0; i < kEntries; ++i) {
        if (i % 2 == 0)
            f << "ram" << i << ",1,0x" << std::hex << (0x100 + i) << std::dec << ",\"RAM entry " << i << "\","
              << kRows << ";\n";
        else
            f << "adc" << i << ",8," << (i % 16) << ",\"ADC entry " << i << "\"," << kRows << ";\n";
    }
    return path;
}

class TNullMemo : public TDebugMemo {
public:
    void Append(const std::string&) override {}
};

void LoadFile(benchmark::State& state) {
    const std::string path = GeneratedFile();
    TNullMemo memo;
    for (auto _ : state) {
        TDefinitionTables tables;
        LoadDefinitionFile(path, memo, tables, nullptr);
        benchmark::DoNotOptimize(tables.Owned.size());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(LoadFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void DecodeRows(benchmark::State& state) {
    TTextLists lists;
    lists.FindOrAdd("gears").Entries.push_back({"0", {"neutral"}});
    lists.FindOrAdd("gears").Entries.push_back({"1", {"first gear"}});
    TDataDescription d(std::string("ram,1,0x40,\"RAM entry\",") + kRows, &lists);
    TSmallIntArray data;
    for (int i = 0; i < d.TotalBytes(); ++i) data.push_back(static_cast<int16_t>((0x37 * (i + 1)) & 0xFF));
    int64_t rows = 0;
    for (auto _ : state) {
        const auto& values = d.Decode(data, false);
        benchmark::DoNotOptimize(values.data());
        rows += d.RowCount();
    }
    state.SetItemsProcessed(rows);
}
// 1,000,000 rows: three rows a decode.
BENCHMARK(DecodeRows)->Iterations(333334)->Unit(benchmark::kMicrosecond);

// Keeps the figures of the runs for the goal table.
class TReporter : public benchmark::ConsoleReporter {
public:
    TReporter() : ConsoleReporter(OO_Tabular) {}  // no colour codes: bench/run reads the lines
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end() || it->second.value <= 0) continue;
            const double usPerItem = 1e6 / it->second.value;
            const std::string name = r.benchmark_name();
            if (name.rfind("LoadFile", 0) == 0) LoadUs = usPerItem;
            if (name.rfind("DecodeRows", 0) == 0) {
                DecodeUs = usPerItem;
                DecodeRowsDone = static_cast<int64_t>(r.iterations) * 3;
            }
        }
    }
    double LoadUs = -1, DecodeUs = -1;
    int64_t DecodeRowsDone = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Plain output: bench/run reads the lines that follow.
    std::vector<char*> args(argv, argv + argc);
    std::string plain = "--benchmark_color=false";
    args.push_back(plain.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    TReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Info("6 definitions: load of 10,000 entries, per entry (CPU time)", Fixed(reporter.LoadUs, 2) + " us");
    Info("6 definitions: decode, per row (CPU time, " + std::to_string(reporter.DecodeRowsDone) + " rows)",
         Fixed(reporter.DecodeUs * 1000, 0) + " ns");
    return 0;
}
