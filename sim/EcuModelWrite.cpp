// A model written as JSON with every field, readable by the model reader.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Common.h"
#include "base/Latin1.h"
#include "sim/EcuModel.h"

using nlohmann::ordered_json;

namespace {


std::string Hex(uint32_t v, int digits = 2) { return "0x" + HexText(v, digits); }


ordered_json ImageJson(const std::vector<uint8_t>& image) {
    size_t counts[256] = {};
    for (uint8_t b : image) counts[b]++;
    const uint8_t fill = static_cast<uint8_t>(std::max_element(counts, counts + 256) - counts);
    ordered_json cells = ordered_json::array();
    // Runs of other bytes, at most 16 long; gaps of up to two fill bytes stay inside a run.
    for (size_t i = 0; i < image.size();) {
        if (image[i] == fill) {
            ++i;
            continue;
        }
        const size_t start = i;
        size_t last = i;
        for (size_t k = i + 1; k < image.size() && k - start < 16;) {
            if (image[k] != fill) {
                last = k++;
                continue;
            }
            size_t g = k;
            while (g < image.size() && image[g] == fill && g - k < 3) ++g;
            if (g < image.size() && image[g] != fill && g - k < 3 && g - start < 16) {
                k = g;
                continue;
            }
            break;
        }
        std::vector<uint8_t> run(image.begin() + static_cast<long>(start),
                                 image.begin() + static_cast<long>(last + 1));
        cells.push_back(ordered_json{{"address", Hex(static_cast<uint32_t>(start), 4)}, {"bytes", HexBytes(run)}});
        i = last + 1;
    }
    return ordered_json{{"size", Hex(static_cast<uint32_t>(image.size()), 4)}, {"fill", Hex(fill)}, {"cells", cells}};
}

void SignalJson(ordered_json& j, const TEcuSignal& s, int64_t defaultMax, bool hexValue) {
    if (s.Wave != TEcuWave::Sine) j["wave"] = s.Wave == TEcuWave::Ramp ? "ramp" : "steps";
    if (s.Wave == TEcuWave::Steps) j["steps"] = s.Steps;
    if (hexValue) j["value"] = Hex(static_cast<uint32_t>(s.Value), 4);
    else j["value"] = s.Value;
    if (s.Amplitude) j["amplitude"] = s.Amplitude;
    if (s.PeriodMs) j["periodMs"] = s.PeriodMs;
    if (s.Noise) j["noise"] = s.Noise;
    if (s.Min) j["min"] = s.Min;
    if (s.Max != defaultMax) j["max"] = s.Max;
}

const char* FaultName(TByteFault f) {
    return f == TByteFault::Missing ? "missing" : f == TByteFault::Wrong ? "wrong" : "none";
}

}  // namespace

namespace {
ordered_json ModelJson(const TEcuModel& m);
}  // namespace

std::string EcuModelToJson(const TEcuModel& m) { return ModelJson(m).dump(2) + "\n"; }

namespace {

ordered_json ModelJson(const TEcuModel& m) {
    ordered_json j;
    j["name"] = Latin1ToUtf8(m.Name);
    j["address"] = Hex(m.Address);
    j["baudRate"] = m.BaudRate;
    j["keyBytes"] = HexBytes(m.KeyBytes);
    j["echo"] = m.Echo;
    j["adapterLatency"] = m.AdapterLatency;
    j["framing"] = m.Framing == TEcuFraming::Kwp71 ? "KWP71" : "KWP81";
    j["firstBlockCounter"] = Hex(m.FirstBlockCounter);
    j["timing"] = ordered_json{{"w1", m.Timing.W1},
                               {"w2", m.Timing.W2},
                               {"w3", m.Timing.W3},
                               {"keyComplementTimeout", m.Timing.KeyComplementTimeout},
                               {"complementDelay", m.Timing.ComplementDelay},
                               {"interByteDelay", m.Timing.InterByteDelay},
                               {"answerDelay", m.Timing.AnswerDelay},
                               {"complementTimeout", m.Timing.ComplementTimeout},
                               {"byteTimeout", m.Timing.ByteTimeout},
                               {"idleTimeout", m.Timing.IdleTimeout},
                               {"fiveBaudTolerance", m.Timing.FiveBaudTolerance},
                               {"leastComplementTime", m.Timing.LeastComplementTime},
                               {"repeatDelay", m.Timing.RepeatDelay},
                               {"repeatsBeforeGiveUp", m.Timing.RepeatsBeforeGiveUp},
                               {"unansweredRepeat", m.Timing.UnansweredRepeat}};
    j["identification"] = ordered_json::array();
    for (const std::string& s : m.Identification) j["identification"].push_back(Latin1ToUtf8(s));
    j["faultCodes"] = ordered_json::array();
    for (const auto& f : m.FaultCodes) j["faultCodes"].push_back(HexBytes(std::vector<uint8_t>(f.begin(), f.end())));
    j["faultCodesPerBlock"] = m.FaultCodesPerBlock;
    j["adc"] = ordered_json::array();
    for (const TEcuAdcChannel& ch : m.Adc) {
        ordered_json c{{"channel", ch.Channel}};
        SignalJson(c, ch.Signal, 0xFFFF, true);
        j["adc"].push_back(c);
    }
    j["ram"] = ImageJson(m.Ram);
    j["ramValues"] = ordered_json::array();
    for (const TEcuRamValue& v : m.RamValues) {
        ordered_json c{{"address", Hex(v.Address, 4)}, {"size", v.Size}};
        SignalJson(c, v.Signal, v.Size == 4 ? 0xFFFFFFFFLL : (1LL << (8 * v.Size)) - 1, false);
        j["ramValues"].push_back(c);
    }
    j["rom"] = ImageJson(m.Rom);
    j["eeprom"] = ImageJson(m.Eeprom);
    j["snapshots"] = ordered_json::array();
    for (const TEcuSnapshot& s : m.Snapshots)
        j["snapshots"].push_back(ordered_json{{"number", s.Number}, {"bytes", HexBytes(s.Bytes)}});
    j["snapshotBlockSize"] = m.SnapshotBlockSize;
    j["loginCode"] = Hex(m.LoginCode, 4);
    j["adaptation"] = ordered_json::array();
    for (const TEcuAdaptation& a : m.Adaptation)
        j["adaptation"].push_back(ordered_json{{"channel", Hex(a.Channel)}, {"value", a.Value}});
    j["adaptationSaveNeedsLogin"] = m.AdaptationSaveNeedsLogin;
    j["adaptationTitle"] = Hex(m.AdaptationTitle);
    j["refusedTitles"] = HexBytes(m.RefusedTitles);
    j["firstLengthByteRepeats"] = m.FirstLengthByteRepeats;
    j["refuseFirstRequest"] = m.RefuseFirstRequest;
    j["maxBlockCount"] = m.MaxBlockCount;
    j["actuators"] = HexBytes(m.Actuators);
    j["paramReadAnswer"] = HexBytes(m.ParamReadAnswer);
    j["paramRecordAnswer"] = HexBytes(m.ParamRecordAnswer);
    j["capturedAnswers"] = ordered_json::array();
    for (const TEcuCapturedAnswer& c : m.CapturedAnswers) {
        ordered_json answers = ordered_json::array();
        for (const auto& answer : c.Answers) {
            ordered_json blocks = ordered_json::array();
            for (const auto& b : answer) blocks.push_back(HexBytes(b));
            answers.push_back(blocks);
        }
        j["capturedAnswers"].push_back(ordered_json{{"request", HexBytes(c.Request)}, {"answers", answers}});
    }
    j["capturedOnly"] = m.CapturedOnly;
    j["captureTiming"] = m.CaptureTiming == TEcuCaptureTiming::Captured ? "captured" : "fastest";
    j["capturedGaps"] = ordered_json::array();
    for (const TEcuCapturedGaps& g : m.CapturedGaps)
        j["capturedGaps"].push_back(ordered_json{{"ecu", g.Ecu}, {"block", HexBytes(g.Block)}, {"gaps", g.Gaps}});
    const TEcuFaults& f = m.Faults;
    j["faults"] = ordered_json{{"silent", f.Silent},
                               {"off", f.Off},
                               {"syncByte", Hex(static_cast<uint32_t>(f.SyncByte))},
                               {"keyByteCount", f.KeyByteCount},
                               {"complement", FaultName(f.Complement)},
                               {"complementBlock", f.ComplementBlock},
                               {"complementByte", f.ComplementByte},
                               {"echo", FaultName(f.Echo)},
                               {"echoByte", f.EchoByte},
                               {"noiseBeforeBlock", f.NoiseBeforeBlock},
                               {"noiseByte", Hex(f.NoiseByte)},
                               {"stopAfterChainBlocks", f.StopAfterChainBlocks},
                               {"vanishAfterBytes", f.VanishAfterBytes},
                               {"corruptTitle", f.CorruptTitle},
                               {"corruptEndByte", Hex(f.CorruptEndByte)},
                               {"resizeTitle", f.ResizeTitle},
                               {"resizeBy", f.ResizeBy},
                               {"refuseEnd", f.RefuseEnd},
                               {"repeatBlock", f.RepeatBlock},
                               {"repeatByte", f.RepeatByte},
                               {"repeatTimes", f.RepeatTimes},
                               {"repeatDelay", f.RepeatDelay},
                               {"interByteDelay", f.InterByteDelay},
                               {"unstableAddress", f.UnstableAddress},
                               {"dropWrites", f.DropWrites}};
    if (!m.OtherEcus.empty()) {
        j["otherEcus"] = ordered_json::array();
        for (const TEcuModel& other : m.OtherEcus) j["otherEcus"].push_back(ModelJson(other));
    }
    return j;
}

}  // namespace
