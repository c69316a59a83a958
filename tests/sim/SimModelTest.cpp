// The ECU model: the model file, its errors, the built-in model and the example file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/Common.h"
#include "sim/SimDevice.h"
#include "tests/support/FileSupport.h"

namespace {

std::string TempFile(const std::string& name, const std::string& text) {
    const std::string path = std::string(ORLAVEX_BINARY_DIR) + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string ErrorOf(const std::string& text) {
    try {
        ParseEcuModel(text, "m.json");
    } catch (const EOrlavexError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(SimModel, AModelFileSetsWhatItNamesAndKeepsTheRest) {
    const std::string path = TempFile("small-model.json", R"({
        "name": "Test ECU \u00e9",
        "address": "0x33",
        "baudRate": 9600,
        "keyBytes": ["0xE9", 143],
        "echo": false,
        "adapterLatency": 16,
        "framing": "KWP81",
        "firstBlockCounter": 7,
        "timing": {"w1": 0, "answerDelay": "$14", "leastComplementTime": 3, "repeatDelay": 12,
                   "repeatsBeforeGiveUp": 2, "unansweredRepeat": 150},
        "identification": ["ABC"],
        "faultCodes": ["01 02 03 04 05"],
        "adc": [{"channel": 3, "value": "0x1234", "amplitude": 16, "periodMs": 1000, "noise": 2}],
        "ram": {"fill": "0xEE", "cells": [{"address": "0x0040", "bytes": "16 17"}, {"address": 66, "text": "Hi"}]},
        "ramValues": [{"address": "0x0050", "size": 2, "value": 1000}],
        "snapshots": [{"number": 1, "bytes": [1, 2, 3]}],
        "loginCode": 4660,
        "adaptation": [{"channel": "0x5B", "value": 300}],
        "refusedTitles": "12 2B",
        "firstLengthByteRepeats": 2,
        "refuseFirstRequest": true,
        "faults": {"syncByte": "0x54", "complement": "wrong", "complementBlock": 2, "complementByte": 3}
    })");
    const TEcuModel m = LoadEcuModelFile(path);
    const TEcuModel d = TEcuModel::Default();
    EXPECT_EQ("Test ECU \xE9", m.Name);  // Latin-1
    EXPECT_EQ(0x33, m.Address);
    EXPECT_EQ(9600, m.BaudRate);
    EXPECT_EQ((std::vector<uint8_t>{0xE9, 0x8F}), m.KeyBytes);
    EXPECT_FALSE(m.Echo);
    EXPECT_EQ(16, m.AdapterLatency);
    EXPECT_EQ(0, d.AdapterLatency);  // bytes at once unless a file asks for an adapter's delay
    EXPECT_EQ(TEcuFraming::Kwp81, m.Framing);
    EXPECT_EQ(7, m.FirstBlockCounter);
    EXPECT_EQ(0, m.Timing.W1);
    EXPECT_EQ(0x14, m.Timing.AnswerDelay);
    EXPECT_EQ(d.Timing.W2, m.Timing.W2);
    EXPECT_EQ(3, m.Timing.LeastComplementTime);
    EXPECT_EQ(12, m.Timing.RepeatDelay);
    EXPECT_EQ(2, m.Timing.RepeatsBeforeGiveUp);
    EXPECT_EQ(150, m.Timing.UnansweredRepeat);
    EXPECT_EQ(d.Timing.UnansweredRepeat, 0);
    EXPECT_EQ(2, m.FirstLengthByteRepeats);
    EXPECT_TRUE(m.RefuseFirstRequest);
    EXPECT_EQ(std::vector<std::string>{"ABC"}, m.Identification);
    ASSERT_EQ(1u, m.FaultCodes.size());
    EXPECT_EQ(5, m.FaultCodes[0][4]);
    ASSERT_EQ(1u, m.Adc.size());
    EXPECT_EQ(3, m.Adc[0].Channel);
    EXPECT_EQ(0x1234, m.Adc[0].Signal.Value);
    EXPECT_EQ(16, m.Adc[0].Signal.Amplitude);
    EXPECT_EQ(0xEE, m.Ram[0]);
    EXPECT_EQ(0x16, m.Ram[0x40]);
    EXPECT_EQ(0x17, m.Ram[0x41]);
    EXPECT_EQ('H', m.Ram[0x42]);
    EXPECT_EQ('i', m.Ram[0x43]);
    EXPECT_EQ(0x4000u, m.Ram.size());
    ASSERT_EQ(1u, m.RamValues.size());
    EXPECT_EQ(2, m.RamValues[0].Size);
    EXPECT_EQ(d.Rom, m.Rom);  // not named: the built-in image
    ASSERT_EQ(1u, m.Snapshots.size());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), m.Snapshots[0].Bytes);
    EXPECT_EQ(0x1234, m.LoginCode);
    ASSERT_EQ(1u, m.Adaptation.size());
    EXPECT_EQ(300, m.Adaptation[0].Value);
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0x2B}), m.RefusedTitles);
    EXPECT_EQ(0x54, m.Faults.SyncByte);
    EXPECT_EQ(TByteFault::Wrong, m.Faults.Complement);
    EXPECT_EQ(2, m.Faults.ComplementBlock);
    EXPECT_EQ(3, m.Faults.ComplementByte);
    EXPECT_FALSE(m.Faults.Silent);
}

TEST(SimModel, BadModelsAreRefusedWithAClearMessage) {
    const struct {
        const char* Text;
        const char* Message;
    } cases[] = {
        {"{", "m.json: not valid JSON: "},
        {"[1]", "m.json: expected an object"},
        {R"({"adress": 16})", "m.json: adress: unknown field"},
        {R"({"address": 256})", "m.json: address: value 256 is outside 0 to 255"},
        {R"({"address": "0x1G"})", "m.json: address: expected an integer (0 to 255), found \"0x1G\""},
        {R"({"address": -1})", "m.json: address: value -1 is outside 0 to 255"},
        {R"({"baudRate": "fast"})", "m.json: baudRate: expected an integer"},
        {R"({"echo": 1})", "m.json: echo: expected true or false, found 1"},
        {R"({"keyBytes": "01"})", "m.json: keyBytes: expected 2 to 10 key bytes"},
        {R"({"keyBytes": "01 8"})", "m.json: keyBytes: odd number of hexadecimal digits"},
        {R"({"keyBytes": "01 XY"})", "m.json: keyBytes: expected hexadecimal bytes"},
        {R"({"keyBytes": [1, 300]})", "m.json: keyBytes[1]: value 300 is outside 0 to 255"},
        {R"({"framing": "KWP2000"})", "m.json: framing: expected \"KWP71\" or \"KWP81\""},
        {R"({"timing": {"w1": -5}})", "m.json: timing.w1: value -5 is outside"},
        {R"({"timing": {"w9": 5}})", "m.json: timing.w9: unknown field"},
        {R"({"identification": "text"})", "m.json: identification: expected an array"},
        {R"({"identification": ["\u20ac"]})", "m.json: identification[0]: the text has a character outside Latin-1"},
        {R"({"faultCodes": ["01 02 03"]})", "m.json: faultCodes[0]: a fault-code entry has 5 bytes"},
        {R"({"adc": [{"value": 3}]})", "m.json: adc[0]: the field \"channel\" is missing"},
        {R"({"adc": [{"channel": 1, "value": 70000}]})", "m.json: adc[0].value: value 70000 is outside 0 to 65535"},
        {R"({"adc": [{"channel": 1, "min": 9, "max": 3}]})", "m.json: adc[0]: min is above max"},
        {R"({"ram": {"cells": [{"address": "0x3FFF", "bytes": "01 02"}]}})",
         "m.json: ram.cells[0]: the bytes run past the end of the image (4000)"},
        {R"({"rom": {"size": 256, "cells": [{"address": 256, "bytes": "01"}]}})", "m.json: rom.cells[0].address: value 256 is outside 0 to 255"},
        {R"({"ramValues": [{"address": 16, "size": 5}]})", "m.json: ramValues[0].size: value 5 is outside 1 to 4"},
        {R"({"faults": {"complement": "maybe"}})", "m.json: faults.complement: expected \"none\", \"missing\" or \"wrong\""},
        {R"({"faults": {"loud": true}})", "m.json: faults.loud: unknown field"},
        {R"({"firstLengthByteRepeats": 256})", "m.json: firstLengthByteRepeats: value 256 is outside 0 to 255"},
        {R"({"refuseFirstRequest": "yes"})", "m.json: refuseFirstRequest: expected true or false"},
        {R"({"timing": {"repeatsBeforeGiveUp": -1}})", "m.json: timing.repeatsBeforeGiveUp: value -1 is outside 0 to 255"},
        {R"({"rom": {"size": "0x10001"}})", "m.json: rom.size: value \"0x10001\" is outside 1 to 65536"},
        {R"({"rom": {"pattern": "random"}})", "m.json: rom.pattern: expected \"address\""},
        {R"({"rom": {"file": "no-such-rom.bin"}})", "m.json: rom.file: cannot open no-such-rom.bin"},
        // An image file is read no further than its image, whatever it is.
        {R"({"rom": {"size": 256, "file": "/dev/zero"}})",
         "m.json: rom.file: cannot open /dev/zero: it is no regular file and gives more than 256 bytes"},
        {R"({"ram": {"file": "/"}})", "m.json: ram.file: cannot open /: it is a folder"},
        {R"({"maxBlockCount": 0})", "m.json: maxBlockCount: value 0 is outside 1 to 252"},
        {R"({"actuators": [256]})", "m.json: actuators[0]: value 256 is outside 0 to 255"},
        {R"({"faults": {"unstableAddress": 65536}})", "m.json: faults.unstableAddress: value 65536 is outside -1 to 65535"},
        {R"({"adc": [{"channel": 1, "wave": "saw"}]})", "m.json: adc[0].wave: must be \"sine\", \"ramp\" or \"steps\""},
        {R"({"ramValues": [{"address": 16, "wave": "steps", "steps": 1}]})", "m.json: ramValues[0].steps: value 1 is outside 2 to 1000"},
        {R"({"captureTiming": "slow"})", "m.json: captureTiming: expected \"captured\" or \"fastest\", found \"slow\""},
        {R"({"capturedGaps": [{"block": "F6 41", "gaps": [[3, -2]]}]})",
         "m.json: capturedGaps[0].gaps[0][1]: value -2 is outside -1 to 60000"},
        {R"({"otherEcus": {"address": 17}})", "m.json: otherEcus: expected an array"},
        {R"({"otherEcus": [{"address": 16}]})", "m.json: otherEcus[0]: two ECUs with the same address"},
        {R"({"otherEcus": [{"address": 17, "otherEcus": []}]})",
         "m.json: otherEcus[0]: an ECU on the line cannot hold more ECUs"},
        {R"({"adapterLatency": 17})", "m.json: adapterLatency: value 17 is outside 0 to 16"},
        {R"({"adapterLatency": -1})", "m.json: adapterLatency: value -1 is outside 0 to 16"},
        {R"({"adapterLatency": "16 ms"})", "m.json: adapterLatency: expected an integer (0 to 16)"},
        {R"({"otherEcus": [{"address": 17, "adapterLatency": 1}]})",
         "m.json: otherEcus[0].adapterLatency: the adapter's latency belongs to the line"},
    };
    for (const auto& c : cases) {
        const std::string message = ErrorOf(c.Text);
        EXPECT_EQ(0u, message.rfind(c.Message, 0)) << c.Text << "\n gave: " << message;
    }
}

TEST(SimModel, OtherEcusOnTheLineTakeTheFieldsTheyLeaveOutFromTheModel) {
    const TEcuModel m = ParseEcuModel(R"({"address": "0x10", "baudRate": 4800, "identification": ["MAIN"],
        "otherEcus": [{"address": "0x11", "baudRate": 9600, "keyBytes": "01 8A", "identification": ["SECOND"]}]})",
                                      "m.json");
    ASSERT_EQ(1u, m.OtherEcus.size());
    const TEcuModel& other = m.OtherEcus[0];
    EXPECT_EQ(0x11, other.Address);
    EXPECT_EQ(9600, other.BaudRate);
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x8A}), other.KeyBytes);
    EXPECT_EQ(std::vector<std::string>{"SECOND"}, other.Identification);
    EXPECT_EQ(m.Ram, other.Ram);  // left out: the model's
    EXPECT_TRUE(other.OtherEcus.empty());
    // Written and read back unchanged.
    EXPECT_EQ(m, ParseEcuModel(EcuModelToJson(m), "written"));
    EXPECT_EQ(std::string::npos, EcuModelToJson(TEcuModel::Default()).find("otherEcus"));
}

TEST(SimModel, AMissingOrBadFileFailsTheSimulatorDeviceNotTheProgram) {
    EXPECT_THROW(
        {
            try {
                LoadEcuModelFile("/nonexistent/ecu.json");
            } catch (const EOrlavexError& e) {
                EXPECT_STREQ("Cannot open ECU model file /nonexistent/ecu.json", e.what());
                throw;
            }
        },
        EOrlavexError);
    const std::string bad = TempFile("bad-model.json", R"({"address": "ten"})");
    EXPECT_THROW(CreateSimulatorDevice(bad), EOrlavexError);
    const std::string good = TempFile("good-model.json", R"({"address": "0x21"})");
    std::unique_ptr<TSerialDevice> dev = CreateSimulatorDevice(good);
    ASSERT_NE(nullptr, dev);
    EXPECT_EQ(0x21, dynamic_cast<TSimDevice&>(*dev).Model().Address);
    dev = CreateSimulatorDevice("");
    EXPECT_EQ(TEcuModel::Default(), dynamic_cast<TSimDevice&>(*dev).Model());
}

TEST(SimModel, TheExampleFileIsTheBuiltInModelAndTheJsonFormRoundTrips) {
    EXPECT_EQ(TEcuModel::Default(), LoadEcuModelFile(std::string(ORLAVEX_SOURCE_DIR) + "/examples/ecu-model.json"));
    TEcuModel m = TEcuModel::Default();
    m.Name = "R\xF6hre";
    m.Framing = TEcuFraming::Kwp81;
    m.Echo = false;
    m.AdapterLatency = 3;
    m.Ram[0x1234] = 0x99;
    m.Ram[0x3FFF] = 0x01;
    m.Eeprom.assign(m.Eeprom.size(), 0x00);
    m.RefusedTitles = {0x12};
    m.Faults.Silent = true;
    m.Faults.Echo = TByteFault::Missing;
    m.Faults.VanishAfterBytes = 99;
    m.Faults.CorruptTitle = 0xFB;
    m.Faults.CorruptEndByte = 0x13;
    m.Faults.ResizeTitle = 0xFD;
    m.Faults.ResizeBy = -3;
    m.Faults.RefuseEnd = true;
    m.RamValues.push_back({0x0200, 4, TEcuSignal{100000, 0, 0, 0, 0, 0xFFFFFFFF}});
    for (const TEcuModel& model : {TEcuModel::Default(), m}) EXPECT_EQ(model, ParseEcuModel(EcuModelToJson(model)));
}

// The built-in model is the example file read onto the struct's own defaults: a field
// the file left out would quietly take such a default instead of a chosen value.
TEST(SimModel, TheExampleFileGivesEveryFieldOfTheBuiltInModel) {
    std::ifstream in(std::string(ORLAVEX_SOURCE_DIR) + "/examples/ecu-model.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const nlohmann::json file = nlohmann::json::parse(text.str());
    const nlohmann::json every = nlohmann::json::parse(EcuModelToJson(TEcuModel::Default()));
    auto keys = [](const nlohmann::json& j) {
        std::set<std::string> k;
        for (const auto& item : j.items()) k.insert(item.key());
        return k;
    };
    EXPECT_EQ(keys(every), keys(file));
    for (const char* object : {"timing", "faults", "ram", "rom", "eeprom"})
        EXPECT_EQ(keys(every[object]), keys(file.value(object, nlohmann::json::object()))) << object;
}

TEST(SimModel, TheBuiltInModelSuitsTheWindowsDefaults) {
    const TEcuModel m = TEcuModel::Default();
    EXPECT_EQ(0x10, m.Address);
    EXPECT_EQ(4800, m.BaudRate);
    EXPECT_EQ(5u, m.KeyBytes.size());  // the window reads at most five key bytes
    EXPECT_TRUE(m.Echo);
    EXPECT_EQ(TEcuFraming::Kwp71, m.Framing);
    // The ADC channels and RAM cells that examples/orlavex.def reads.
    for (int ch = 0; ch <= 5; ++ch) {
        bool found = false;
        for (const TEcuAdcChannel& a : m.Adc) found |= a.Channel == ch;
        EXPECT_TRUE(found) << "ADC channel " << ch;
    }
    std::ifstream def(std::string(ORLAVEX_SOURCE_DIR) + "/examples/orlavex.def");
    ASSERT_TRUE(def.good());
    std::string line;
    int cells = 0;
    while (std::getline(def, line)) {
        // Entries of kind 1 name their RAM address as the third item: name,1,0xADDR,...
        const size_t k = line.find(",1,0x");
        if (k == std::string::npos || k != line.find(',') || line.size() < k + 10 || line[k + 9] != ',' ||
            line[0] == '%' || line[0] == '#')
            continue;
        const uint32_t address = static_cast<uint32_t>(std::stoul(line.substr(k + 5, 4), nullptr, 16));
        ASSERT_LT(address, m.Ram.size());
        EXPECT_NE(0x00, m.Ram[address] | m.Ram[address + 1]) << "RAM cell " << HexText(address, 4) << " is blank";
        ++cells;
    }
    EXPECT_GE(cells, 10);
}

TEST(SimModel, SignalsStayWithinTheirBounds) {
    const struct {
        TEcuSignal Signal;
        int64_t Lo, Hi;
    } cases[] = {
        {TEcuSignal{500, 0, 0, 0, 0, 0xFFFF}, 500, 500},
        {TEcuSignal{500, 100, 1000, 0, 0, 0xFFFF}, 400, 600},
        {TEcuSignal{500, 0, 0, 7, 0, 0xFFFF}, 493, 507},
        {TEcuSignal{10, 100, 1000, 5, 0, 0xFF}, 0, 115},
        {TEcuSignal{250, 100, 1000, 5, 0, 0xFF}, 145, 255},
    };
    for (const auto& c : cases) {
        uint32_t rng = 1;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int64_t ms = 0; ms < 3000; ms += 7) {
            const int64_t v = c.Signal.At(ms, rng);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        EXPECT_GE(lo, c.Lo);
        EXPECT_LE(hi, c.Hi);
        if (c.Lo != c.Hi) {
            EXPECT_LT(lo, hi);  // it does vary
        }
    }
}

// Each wave's value at known points of its period: the ramp rises evenly and starts
// again, the steps hold their levels, all clamped to the signal's range.
TEST(SimModel, WavesFollowTheirShape) {
    auto wave = [](TEcuWave w, int64_t value, int64_t amplitude, int64_t steps = 4, int64_t max = 0xFFFF) {
        TEcuSignal s{value, amplitude, 1000, 0, 0, max};
        s.Wave = w;
        s.Steps = steps;
        return s;
    };
    const struct {
        TEcuSignal Signal;
        int64_t Ms, Expected;
    } cases[] = {
        {wave(TEcuWave::Sine, 500, 100), 250, 600},
        {wave(TEcuWave::Sine, 500, 100), 750, 400},
        {wave(TEcuWave::Ramp, 500, 100), 0, 400},
        {wave(TEcuWave::Ramp, 500, 100), 500, 500},
        {wave(TEcuWave::Ramp, 500, 100), 999, 600},
        {wave(TEcuWave::Ramp, 500, 100), 1000, 400},  // starts again
        {wave(TEcuWave::Steps, 500, 150), 0, 350},
        {wave(TEcuWave::Steps, 500, 150), 249, 350},
        {wave(TEcuWave::Steps, 500, 150), 250, 450},
        {wave(TEcuWave::Steps, 500, 150), 600, 550},
        {wave(TEcuWave::Steps, 500, 150), 999, 650},
        {wave(TEcuWave::Steps, 3, 1, 3), 400, 3},
        {wave(TEcuWave::Ramp, 200, 100, 4, 255), 999, 255},  // clamped to the range
    };
    for (const auto& c : cases) {
        uint32_t rng = 1;
        EXPECT_EQ(c.Signal.At(c.Ms, rng), c.Expected) << static_cast<int>(c.Signal.Wave) << " at " << c.Ms;
    }
    // The model file names them, and its JSON form keeps them.
    const TEcuModel m = ParseEcuModel(
        R"({"adc": [{"channel": 7, "value": 100, "amplitude": 50, "periodMs": 800, "wave": "ramp"}],
            "ramValues": [{"address": 16, "value": 3, "amplitude": 1, "periodMs": 900, "wave": "steps", "steps": 3}]})");
    ASSERT_EQ(1u, m.Adc.size());
    EXPECT_EQ(TEcuWave::Ramp, m.Adc[0].Signal.Wave);
    ASSERT_EQ(1u, m.RamValues.size());
    EXPECT_EQ(TEcuWave::Steps, m.RamValues[0].Signal.Wave);
    EXPECT_EQ(3, m.RamValues[0].Signal.Steps);
    EXPECT_EQ(m, ParseEcuModel(EcuModelToJson(m)));
}

// A memory image: its size, then the address pattern or a binary file (found beside the
// model file), then cells over it.
TEST(SimModel, MemoryImagesTakeSizePatternFileAndCellsInThatOrder) {
    TScratchFolder dir("orlavex-model-image");
    dir.Write("rom.bin", std::string("\x11\x22\x33", 3));
    const std::string model = dir.Write("m.json", R"({
        "rom": {"size": "0x0400", "pattern": "address", "file": "rom.bin", "cells": [{"address": 1, "bytes": "AA"}]},
        "eeprom": {"size": 4, "fill": 0},
        "maxBlockCount": 32, "actuators": "03 07", "paramReadAnswer": "01 02"})");
    const TEcuModel m = LoadEcuModelFile(model);
    ASSERT_EQ(0x400u, m.Rom.size());
    EXPECT_EQ(0x11, m.Rom[0]);
    EXPECT_EQ(0xAA, m.Rom[1]);
    EXPECT_EQ(0x33, m.Rom[2]);
    EXPECT_EQ(0x03, m.Rom[3]);
    EXPECT_EQ(0x3F ^ 0x03, m.Rom[0x33F]);
    EXPECT_EQ(std::vector<uint8_t>(4, 0), m.Eeprom);
    EXPECT_EQ(32, m.MaxBlockCount);
    EXPECT_EQ((std::vector<uint8_t>{3, 7}), m.Actuators);
    EXPECT_EQ((std::vector<uint8_t>{1, 2}), m.ParamReadAnswer);
    EXPECT_EQ(m, ParseEcuModel(EcuModelToJson(m)));
    // A file larger than the image is refused.
    dir.Write("big.bin", std::string(0x401, 'x'));
    const std::string big = dir.Write("big.json", R"({"rom": {"size": "0x0400", "file": "big.bin"}})");
    EXPECT_THROW(LoadEcuModelFile(big), EOrlavexError);
    EXPECT_EQ(0x10000u, TEcuModel::Default().Rom.size());  // a full 64 KiB dump can be tried
}

// JSON nested deeper than a model ever is gets refused while it is parsed: walking it
// would run out of stack.
TEST(SimModel, AModelNestedTooDeepIsRefusedWhileItIsParsed) {
    auto nested = [](int levels) {
        return "{\"rom\": " + std::string(static_cast<size_t>(levels - 1), '[') +
               std::string(static_cast<size_t>(levels - 1), ']') + "}";
    };
    for (int levels : {64, 65, 100000}) {
        SCOPED_TRACE(levels);
        const std::string message = ErrorOf(nested(levels));
        EXPECT_EQ(levels > 64, message == "m.json: nested more than 64 levels deep; not an ECU model") << message;
    }
}
