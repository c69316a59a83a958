// Live data against the simulator: what goes into the CSV cycle by cycle, how a lost ECU
// ends polling or is woken again, and that polling leaves the memo alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "DialogueSupport.h"
#include "definitions/DataDescription.h"
#include "live/LivePoller.h"
#include "session/Presentation.h"

namespace {

using Fields = std::vector<std::string>;

// The fields of one CSV line, quotes undone.
Fields SplitCsv(const std::string& line) {
    Fields fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

double Number(const std::string& text) {
    double v = -1e300;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// The simulator's ECU with a battery voltage that stays put, a two-byte RAM value that
// ramps from 500 to 1500 every 2 s beside a gear byte, and no ADC channel 9.
TEcuModel LiveModel() {
    TEcuModel m = dialogue::QuietModel();
    m.Adc = {};
    TEcuAdcChannel battery;
    battery.Channel = 0;
    battery.Signal.Value = 0xAE40;
    m.Adc.push_back(battery);
    TEcuRamValue ramp;
    ramp.Address = 0x0100;
    ramp.Size = 2;
    ramp.Signal = TEcuSignal{1000, 500, 2000, 0, 0, 0xFFFF};
    ramp.Signal.Wave = TEcuWave::Ramp;
    m.RamValues = {ramp};
    m.Ram[0x0102] = 1;
    return m;
}

class LiveData : public ::testing::Test {
protected:
    void SetUp() override {
        Lists.FindOrAdd("gears").Entries.push_back({"1", {"first, gear \"A\""}});
        Battery = Entry("a0,8,0,\"Battery voltage\",1,Voltage,7,0x01,0x90,0x06,0xA0,0x08,0xA0,0x0E");
        Ramp = Entry("r,1,0x0100,Ramp,2,Value,1,0x02,Gear,2,0xB1,\"#list,gears\"");
        Missing = Entry("m,8,9,Missing,1,Voltage,3,0x01,0xA0,0x0E");
        S.Thread->SetOnNewData([this](TIso9141Thread* thread) {
            PresentResults(*thread, S.Memo, [this](const TSequenceObject& o) { Poller.OnPresented(o); });
        });
        ASSERT_TRUE(S.Start());
        // The identification the ECU sends after waking goes first; the cycles come after it.
        const size_t ids = S.Model.Identification.size();
        ASSERT_TRUE(Pump([&] { return MemoLinesStartingWith("ID : ") == static_cast<int>(ids); }, 10000));
        EXPECT_TRUE(Poller.SetEntries({Battery, Ramp, Missing}).empty());
    }
    TDataDescription* Entry(const std::string& text) {
        Owned.push_back(std::make_unique<TDataDescription>(text, &Lists));
        return Owned.back().get();
    }
    // Runs the window side and the poller's clock until pred holds.
    bool Pump(const std::function<bool()>& pred, int timeoutMs) {
        const auto deadline = TSteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            if (TSteadyClock::now() > deadline) return false;
            S.Link.RunUntil(pred, std::clamp(Poller.MsUntilDue(), 1, 20));
            Poller.Tick();
        }
        return true;
    }
    void Record() {
        Poller.SetCsv(std::make_unique<TCsvWriter>(CsvPath, Poller.ColumnNames()));
    }
    std::vector<Fields> CsvLines() const {
        std::vector<Fields> lines;
        for (const std::string& l : FileLines(CsvPath)) lines.push_back(SplitCsv(l));
        return lines;
    }
    void SetOff(bool off) {
        TEcuFaults f = S.Sim->Faults();
        f.Off = off;
        S.Sim->SetFaults(f);
    }
    // The battery's 0xAE through the entry's own 0.08: in single precision 13.920001, in
    // the file the two decimals of its scaling.
    static std::string BatteryText() { return "13.92"; }
    static double BatteryFloat() {
        float c = 1.0f;
        c *= 0.1f;
        c *= 0.1f;
        c *= 8.0f;
        return static_cast<double>(c * 174.0f);
    }
    int MemoLinesStartingWith(const std::string& prefix) const {
        int n = 0;
        for (const std::string& l : S.Memo.Lines()) n += l.rfind(prefix, 0) == 0;
        return n;
    }

    dialogue::Session S{LiveModel()};
    TTextLists Lists;
    std::vector<std::unique_ptr<TDataDescription>> Owned;
    TDataDescription *Battery = nullptr, *Ramp = nullptr, *Missing = nullptr;
    TLivePoller Poller{*S.Tester, S.Memo};
    std::string CsvPath = S.Folder.File("live.csv");
};

TEST_F(LiveData, EachCycleIsOneCsvLineWithTheValuesOfItsRows) {
    Record();
    ASSERT_TRUE(Poller.Start());
    const int startLine = S.Memo.Index("Live data started: 4 values, interval 0 ms, recording to " + CsvPath +
                                       "; Iso9141.log rotates at 16 MiB, 10 kept");
    ASSERT_GE(startLine, 0) << testing::PrintToString(S.Memo.Lines());
    ASSERT_TRUE(Pump([&] { return Poller.Cycles() >= 15; }, 20000)) << testing::PrintToString(S.Memo.Lines());
    Poller.Stop();
    const int64_t cycles = Poller.Cycles();

    // One line at the start and one at the stop; between them only the identification
    // that the ECU sent after its wake-up and one line for the channel it refuses every
    // cycle, no request or answer lines of the reads.
    const std::vector<std::string> memo = S.Memo.Lines();
    const std::string stopLine = "Live data stopped: " + std::to_string(cycles) + " cycles, " + std::to_string(cycles) +
                                 " lines in " + CsvPath;
    ASSERT_EQ(memo.back(), stopLine) << testing::PrintToString(memo);
    int refused = 0;
    for (size_t i = static_cast<size_t>(startLine) + 1; i + 1 < memo.size(); ++i) {
        if (memo[i] == "Live data: Missing: no value in the ECU's answer") ++refused;
        else EXPECT_TRUE(memo[i].empty() || memo[i].rfind("ID", 0) == 0) << memo[i];
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(MemoLinesStartingWith("Read ADC channel"), 0);
    EXPECT_EQ(MemoLinesStartingWith("Read RAM"), 0);

    const std::vector<Fields> lines = CsvLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(cycles) + 1);
    EXPECT_EQ(lines[0], (Fields{"time_s", "Battery voltage [V]", "Ramp: Value", "Ramp: Gear", "Missing [V]", "date_time"}));
    double lastTime = -1;
    std::vector<double> ramp;
    for (size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const Fields& f = lines[i];
        ASSERT_EQ(f.size(), 6u);
        const double t = Number(f[0]);
        EXPECT_GE(t, lastTime);
        lastTime = t;
        EXPECT_EQ(f[1], BatteryText());  // the full number, not the table's four digits, no float noise
        const double v = Number(f[2]);
        EXPECT_GE(v, 500);
        EXPECT_LE(v, 1500);
        EXPECT_EQ(v, static_cast<double>(static_cast<int64_t>(v)));
        ramp.push_back(v);
        EXPECT_EQ(f[3], "first, gear \"A\"");  // a text row keeps its text
        EXPECT_EQ(f[4], "");                    // refused by the ECU: empty, never made up
    }
    // The ramp moves, upwards except where it starts again.
    EXPECT_GT(*std::max_element(ramp.begin(), ramp.end()), *std::min_element(ramp.begin(), ramp.end()));
    int falls = 0;
    for (size_t i = 1; i < ramp.size(); ++i) falls += ramp[i] < ramp[i - 1];
    EXPECT_LE(falls, 1 + static_cast<int>(lastTime / 2.0));

    // The table's figures.
    const std::vector<TLiveRow>& rows = Poller.Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0].Numeric);
    EXPECT_EQ(rows[0].Text, "13.92");
    EXPECT_EQ(*rows[0].Min, BatteryFloat());
    EXPECT_EQ(*rows[0].Min, *rows[0].Max);
    EXPECT_EQ(rows[0].Samples, cycles);
    EXPECT_GT(rows[0].SamplesPerSecond, 0);
    EXPECT_LT(*rows[1].Min, *rows[1].Max);
    EXPECT_FALSE(rows[2].Numeric);
    EXPECT_FALSE(rows[2].Min.has_value());
    EXPECT_EQ(rows[3].Samples, 0);
    EXPECT_EQ(rows[3].Text, "");
}

// A row that stops answering keeps its last good value in the table, but the cycles after
// it carry nothing for it: a plot drawing from them shows a gap, not that value again.
TEST_F(LiveData, ARowThatStopsAnsweringGetsNoNumberInLaterCycles) {
    std::vector<std::optional<double>> battery;
    Poller.OnCycle = [&](double) { battery.push_back(Poller.CycleNumbers().at(0)); };
    ASSERT_TRUE(Poller.Start());
    ASSERT_TRUE(Pump([&] { return Poller.Cycles() >= 3; }, 20000)) << testing::PrintToString(S.Memo.Lines());
    TEcuFaults f = S.Sim->Faults();
    f.ResizeTitle = 0xFB;  // ADC answers lose their two data bytes
    f.ResizeBy = -2;
    S.Sim->SetFaults(f);
    const size_t before = battery.size();
    ASSERT_TRUE(Pump([&] { return battery.size() >= before + 6; }, 20000)) << testing::PrintToString(S.Memo.Lines());
    Poller.Stop();
    ASSERT_TRUE(battery.front().has_value());
    EXPECT_TRUE(std::none_of(battery.end() - 3, battery.end(), [](const auto& v) { return v.has_value(); }));
    EXPECT_EQ(Poller.Rows()[0].Text, "13.92");  // the table keeps the last good value
    EXPECT_TRUE(Poller.CycleNumbers().at(1).has_value());  // the RAM row goes on
}

TEST_F(LiveData, TheIntervalSpacesTheCycles) {
    Poller.SetInterval(250);
    Record();
    ASSERT_TRUE(Poller.Start());
    ASSERT_TRUE(Pump([&] { return Poller.Cycles() >= 5; }, 20000));
    Poller.Stop();
    const std::vector<Fields> lines = CsvLines();
    ASSERT_GE(lines.size(), 6u);
    // Times are those of the answers, which wander a little around the cycle starts.
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_GE(Number(lines[i][0]) - Number(lines[i - 1][0]), 0.15) << i;
    const double mean = (Number(lines.back()[0]) - Number(lines[1][0])) / static_cast<double>(lines.size() - 2);
    EXPECT_GE(mean, 0.245) << ReadFileText(CsvPath);
}

TEST_F(LiveData, ALostEcuEndsPollingWithTheCsvCompleteAndANewStartWorks) {
    Record();
    ASSERT_TRUE(Poller.Start());
    ASSERT_TRUE(Pump([&] { return Poller.Cycles() >= 5; }, 20000));
    SetOff(true);  // ignition off
    ASSERT_TRUE(Pump([&] { return Poller.State() == TLiveState::Idle; }, 20000));
    const int64_t cycles = Poller.Cycles();
    EXPECT_EQ(Poller.Losses(), 1);
    EXPECT_GE(S.Memo.Index("Live data ended: communication lost after " + std::to_string(cycles) + " cycles; " +
                           std::to_string(cycles + 1) + " lines in " + CsvPath),
              0)
        << testing::PrintToString(S.Memo.Lines());
    // Every good cycle is in the file, whole; the broken one is not. One last line marks
    // where the values stopped: its time, and every field empty.
    std::vector<Fields> lines = CsvLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(cycles) + 2);
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 6u);
        EXPECT_EQ(lines[i][1], BatteryText());
    }
    EXPECT_EQ(lines.back(), (Fields{lines.back()[0], "", "", "", "", lines.back()[5]}));
    EXPECT_GE(Number(lines.back()[0]), Number(lines[lines.size() - 2][0]));
    // The table keeps the last values, marked as old, with the time of the last good one.
    const TLiveRow& battery = Poller.Rows()[0];
    EXPECT_TRUE(battery.Stale);
    EXPECT_EQ(battery.Text, "13.92");
    EXPECT_EQ(CsvTime(battery.LastTime), lines[lines.size() - 2][0]);
    EXPECT_FALSE(Poller.Rows()[3].Stale);  // never had a value: nothing old to mark
    // A stopped poller starts again once the communication runs again.
    EXPECT_FALSE(Poller.Start());
    SetOff(false);
    ASSERT_TRUE(S.Start());
    Record();
    ASSERT_TRUE(Poller.Start());
    ASSERT_TRUE(Pump([&] { return Poller.Cycles() >= 3; }, 20000));
    Poller.Stop();
    EXPECT_EQ(CsvLines().size(), static_cast<size_t>(Poller.Cycles()) + 1);
    EXPECT_FALSE(Poller.Rows()[0].Stale);
}

TEST_F(LiveData, ReconnectWakesTheEcuAgainAndTheCsvGoesOnWithAGap) {
    int attempts = 0;
    Poller.SetReconnect(true, [&] { ++attempts; return S.Start(); }, 300);
    Record();
    ASSERT_TRUE(Poller.Start());
    ASSERT_TRUE(Pump([&] { return Poller.Cycles() >= 5; }, 20000));
    std::vector<double> outages;
    Poller.OnOutage = [&](double t) { outages.push_back(t); };
    SetOff(true);
    ASSERT_TRUE(Pump([&] { return Poller.State() == TLiveState::Reconnecting; }, 20000));
    const int64_t before = Poller.Cycles();
    EXPECT_TRUE(Poller.Rows()[0].Stale);
    EXPECT_NE(Poller.Notice().find("ECU lost, no values since "), std::string::npos) << Poller.Notice();
    EXPECT_GE(S.Memo.Index("Live data: ECU lost after " + std::to_string(before) + " cycles; waking it again every 0.3 s"), 0)
        << testing::PrintToString(S.Memo.Lines());
    ASSERT_TRUE(Pump([&] { return attempts >= 1; }, 20000));  // a wake-up that finds nobody
    EXPECT_EQ(Poller.State(), TLiveState::Reconnecting);
    SetOff(false);
    ASSERT_TRUE(Pump([&] { return Poller.State() == TLiveState::Polling && Poller.Cycles() >= before + 5; }, 30000))
        << testing::PrintToString(S.Memo.Lines());
    Poller.Stop();
    EXPECT_EQ(Poller.Reconnects(), 1);
    EXPECT_EQ(Poller.Losses(), 1);
    EXPECT_GE(attempts, 2);
    EXPECT_EQ(MemoLinesStartingWith("Live data: reconnected after "), 1);
    EXPECT_NE(Poller.StatusText().find("1 reconnects"), std::string::npos) << Poller.StatusText();

    // The same file goes on; one line with empty fields marks where the outage began, and
    // the time jumps from it to the first line after the reconnect.
    const std::vector<Fields> lines = CsvLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(Poller.Cycles()) + 2);
    ASSERT_EQ(outages.size(), 1u);
    const size_t gap = static_cast<size_t>(before) + 1;
    EXPECT_EQ(lines[gap], (Fields{CsvTime(outages[0]), "", "", "", "", lines[gap][5]}));
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 6u);
        if (i != gap) EXPECT_EQ(lines[i][1], BatteryText());
        if (i > 1) EXPECT_GE(Number(lines[i][0]), Number(lines[i - 1][0]));
    }
    EXPECT_GT(Number(lines[gap + 1][0]) - Number(lines[gap][0]), 2.0);  // a wake-up that failed and one that worked
    EXPECT_FALSE(Poller.Rows()[0].Stale);
    EXPECT_TRUE(Poller.Notice().empty());
}

// A reconnect that throws (a port error) is a reason in the memo, written once, never an
// exception out of Tick: a front end's timer would turn it into a box at every tick.
TEST_F(LiveData, AFailingReconnectIsOneMemoLineNotAnException) {
    int attempts = 0;
    Poller.SetReconnect(true, [&]() -> bool {
        ++attempts;
        throw EOrlavexError("Serial port error 1: cannot set the baud rate");
    }, 50);
    ASSERT_TRUE(Poller.Start());
    ASSERT_TRUE(Pump([&] { return Poller.Cycles() >= 2; }, 20000));
    SetOff(true);
    bool pumped = false;
    EXPECT_NO_THROW(pumped = Pump([&] { return attempts >= 5; }, 20000));
    EXPECT_TRUE(pumped);
    EXPECT_EQ(Poller.State(), TLiveState::Reconnecting);
    EXPECT_EQ(MemoLinesStartingWith("Live data: reconnect failed: Serial port error 1: cannot set the baud rate"), 1)
        << testing::PrintToString(S.Memo.Lines());
    Poller.Stop();
}

TEST_F(LiveData, StartNeedsRowsAndARunningCommunication) {
    TLivePoller empty(*S.Tester, S.Memo);
    EXPECT_FALSE(empty.Start());
    EXPECT_TRUE(S.Memo.Has("Live data: no value selected"));
    // A list entry has no fixed columns: left out, and named.
    TDataDescription* list = Entry("l,1,0x60,\"Fault memory\",\"#list,0,2\",1,Code,1,0x51");
    EXPECT_EQ(empty.SetEntries({list, Battery}), (std::vector<std::string>{"Fault memory"}));
    EXPECT_EQ(empty.Rows().size(), 1u);
    S.Stop();
    EXPECT_FALSE(empty.Start());
    EXPECT_TRUE(S.Memo.Has("Live data: communication not running"));
    EXPECT_EQ(empty.State(), TLiveState::Idle);
}

}  // namespace
