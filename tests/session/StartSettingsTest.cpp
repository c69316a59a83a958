#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/Common.h"
#include "session/DeviceFactory.h"
#include "session/StartSettings.h"
#include "session/TesterSession.h"
#include "tests/support/FileSupport.h"
#include "tests/support/MemoSupport.h"

namespace {

std::string ErrorOf(const TStartSetting& row, const std::string& text) {
    TStartSettings s;
    try {
        ReadStartSetting(row, text, s);
    } catch (const EOrlavexError& e) {
        return e.what();
    }
    return "";
}

// Every row: a name and option of its own, its default inside its range, its default
// text read back giving the default, each end of the range taken and one past it refused
// with the range named, and the window's tooltip saying what it is.
TEST(StartSettings, EveryRowIsWholeAndReadsItsOwnDefault) {
    std::set<std::string> names, options;
    const TStartSettings defaults;
    for (const TStartSetting& row : StartSettingRows()) {
        SCOPED_TRACE(row.Option);
        EXPECT_TRUE(names.insert(row.Name).second);
        EXPECT_TRUE(options.insert(row.Option).second);
        EXPECT_EQ(std::string(row.Option).rfind("--", 0), 0u);
        EXPECT_NE(*row.Help, '\0');
        EXPECT_EQ(FindStartSetting(row.Option), &row);
        EXPECT_EQ(FindStartSetting(row.Name), &row);

        TStartSettings read;
        const bool flag = row.Kind == TSettingKind::Flag || row.Kind == TSettingKind::FlagOff;
        if (!flag && row.Kind != TSettingKind::Text) {
            ReadStartSetting(row, DefaultText(row), read);
            EXPECT_EQ(read, defaults) << DefaultText(row);
        }
        if (row.Field == nullptr) continue;
        TStartSettings copy = defaults;
        const int32_t value = row.Field(copy);
        if (row.Kind == TSettingKind::Pause && value == TIso9141Thread::kPauseAuto) {
            EXPECT_EQ(DefaultText(row), "auto");
        } else {
            EXPECT_GE(value, row.Low);
            EXPECT_LE(value, row.High);
        }
        for (int32_t end : {row.Low, row.High}) {
            TStartSettings s;
            ReadStartSetting(row, std::to_string(end), s);
            EXPECT_EQ(row.Field(s), end);
        }
        if (row.Kind == TSettingKind::Number || row.Kind == TSettingKind::Timing) {
            const std::string unit = *row.Unit ? std::string(" ") + row.Unit : "";
            const std::string range = std::to_string(row.Low) + " to " + std::to_string(row.High) + unit;
            EXPECT_EQ(ErrorOf(row, std::to_string(row.High + 1)),
                      "'" + std::to_string(row.High + 1) + "' is outside " + range);
            EXPECT_EQ(ErrorOf(row, std::to_string(row.Low - 1)),
                      "'" + std::to_string(row.Low - 1) + "' is outside " + range);
            EXPECT_EQ(ErrorOf(row, "1x"), "'1x' is not a valid integer value");
        }
        if (*row.Tip) {
            const std::string tip = SettingTooltip(row);
            EXPECT_NE(tip.find("Default " + DefaultText(row)), std::string::npos) << tip;
            EXPECT_NE(tip.find("ISO 9141-2"), std::string::npos) << tip;
        }
    }
}

// The texts the fields and options take beyond plain numbers, and what they refuse.
TEST(StartSettings, ReadsEachKindAsTheFieldsDo) {
    const struct {
        const char* Option;
        const char* Text;
        const char* Error;  // empty: taken
    } cases[] = {
        {"--sync-timeout", " 300\t", ""},          // blanks around a timing value
        {"--baud", "4800 ", "'4800 ' is not a valid integer value"},  // but not around the rate
        {"--ecu", "0x111", ""},                    // low 8 bits
        {"--ecu", "zz", "'zz' is not a valid integer value"},
        {"--subtype", "kwp99", "--subtype takes auto, kwp71 or kwp81, not 'kwp99'"},
        {"--cpl-pause", "Auto", ""},
        {"--cpl-pause", "100000", "'100000' is not a valid complement pause (auto or 0 to 99999 ms)"},
        {"--max-kb", "100", "'100' is outside 0 to 99"},
        {"--max-ecu2tester", "-1", "'-1' is outside 0 to 99999 ms"},
        {"--baud", "0", "'0' is outside 1 to 1000000 baud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Option) + " " + c.Text);
        EXPECT_EQ(ErrorOf(StartSetting(c.Option), c.Text), c.Error);
    }
    TStartSettings s;
    ReadStartSetting(StartSetting("--ecu"), "0x111", s);
    EXPECT_EQ(s.EcuAddress, 0x11);
    ReadStartSetting(StartSetting("--sync-timeout"), " 300\t", s);
    EXPECT_EQ(s.WakeUp.SyncTimeout, 300);
    ReadStartSetting(StartSetting("--no-echo"), "", s);
    ReadStartSetting(StartSetting("--dtr"), "", s);
    EXPECT_FALSE(s.Echo);
    EXPECT_TRUE(s.Dtr);
}

TEST(StartSettings, AnUnknownNameIsAnErrorNamingTheKnownOnes) {
    EXPECT_EQ(FindStartSetting("MaxEcu2TesterTim"), nullptr);
    try {
        StartSetting("MaxEcu2TesterTim");
        FAIL();
    } catch (const EOrlavexError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("unknown start setting 'MaxEcu2TesterTim'; known: Port, BaudRate", 0), 0u) << text;
        EXPECT_NE(text.find("MaxEcu2TesterTime"), std::string::npos) << text;
    }
}

// The help's option lines: each option once, its default after its text, no line wider
// than the rest of the help.
TEST(StartSettings, HelpLinesNameEveryOptionWithItsDefault) {
    const std::string help = StartOptionsHelp();
    for (const TStartSetting& row : StartSettingRows()) {
        SCOPED_TRACE(row.Option);
        EXPECT_NE(help.find(std::string("  ") + row.Option + " "), std::string::npos);
        const std::string d = DefaultText(row);
        if (!d.empty() && row.Kind != TSettingKind::Text) EXPECT_NE(help.find("(" + d + ")"), std::string::npos);
    }
    EXPECT_NE(help.find("  --sync-timeout MS    time-out for the sync byte 0x55 (1500)\n"), std::string::npos) << help;
    size_t start = 0;
    while (start < help.size()) {
        const size_t end = help.find('\n', start);
        EXPECT_LE(end - start, 84u) << help.substr(start, end - start);
        start = end + 1;
    }
}

// One start hands every setting to the protocol, the thread and the port; the protocol
// is looked at just before the wake-up, which a closed port then refuses.
TEST(StartSettings, StartHandsEverySettingOn) {
    TRecordingMemo memo;
    TQueueWindowLink link;
    TScratchFolder folder("start-settings");
    TTesterSession session(PortDeviceFactory(), &memo, &link, folder.File("start.log"));
    TStartSettings s;
    s.BaudRate = 10400;
    s.EcuAddress = 0x33;
    s.SubType = stKwp81;
    s.WakeUp = {12, 300, 40, 45};
    s.Timing.MaxEcuInterByteTime = 20;
    s.Timing.MaxEcu2TesterTime = 1000;
    s.Timing.MaxTester2EcuTime = 70;
    s.ComplementPause = 15;
    bool looked = false;
    TStartOptions options;
    options.BeforeWakeUp = [&] {
        const TKwp71Protocol* p = session.Protocol();
        ASSERT_NE(p, nullptr);
        looked = true;
        EXPECT_EQ(p->GetSubType(), stKwp81);
        EXPECT_EQ(p->GetMaxKeyBytes(), 10);  // at most 10 are used
        EXPECT_EQ(p->GetSyncTimeout(), 300);
        EXPECT_EQ(p->GetKeyBytesTimeout(), 40);
        EXPECT_EQ(p->GetKB2ComplementDelay(), 45);
        EXPECT_EQ(p->GetMaxEcuInterByteTime(), 20);
        EXPECT_EQ(p->GetMaxEcu2TesterTime(), 1000);
        EXPECT_EQ(p->GetMaxTester2EcuTime(), 70);
    };
    EXPECT_FALSE(StartCommunication(session, s, options));
    EXPECT_TRUE(looked);
    EXPECT_TRUE(memo.Has("COM port not opened"));
    EXPECT_FALSE(memo.Has("KeyBytes, count : "));
    EXPECT_EQ(session.Thread().GetMaxEcu2TesterTime(), 1000);
    EXPECT_EQ(session.Thread().GetMaxEcuInterByteTime(), 20);
    EXPECT_EQ(session.Thread().GetComplementPauseSetting(), 15);
    EXPECT_EQ(session.Port().Settings().BaudRate, 10400);
}

}  // namespace
