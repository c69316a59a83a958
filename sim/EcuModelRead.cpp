// The model file read: JSON onto a model, fields left out keeping the base model's
// values; every fault names the file and the field.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "base/Common.h"
#include "base/FileRead.h"
#include "sim/EcuModel.h"

using nlohmann::ordered_json;

namespace {

// A model file is some kilobytes (a captured one some hundred); far beyond that it is none.
constexpr uint64_t MaxModelFileBytes = 16u * 1024 * 1024;
// Levels of arrays and objects a model may nest; the example models use four at most.
constexpr int MaxModelDepth = 64;

void Put(std::vector<uint8_t>& image, size_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size() && address + i < image.size(); ++i)
        image[address + i] = bytes[i];
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// ---- reading ----

class TReader {
public:
    explicit TReader(std::string origin, std::string baseDir = {})
        : Origin(std::move(origin)), BaseDir(std::move(baseDir)) {}

    [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
        throw EOrlavexError(Origin + ": " + (path.empty() ? "" : path + ": ") + what);
    }

    static std::string Shown(const ordered_json& j) {
        std::string s = j.dump();
        if (s.size() > 40) s = s.substr(0, 37) + "...";
        return s;
    }

    int64_t Int(const ordered_json& j, const std::string& path, int64_t lo, int64_t hi) const {
        int64_t v = 0;
        bool ok = false;
        if (j.is_number_integer()) {
            v = j.get<int64_t>();
            ok = true;
        } else if (j.is_number_unsigned()) {
            const uint64_t u = j.get<uint64_t>();
            ok = u <= static_cast<uint64_t>(INT64_MAX);
            v = static_cast<int64_t>(u);
        } else if (j.is_string()) {
            ok = ParseNumber(j.get<std::string>(), v);
        }
        const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
        if (!ok) Fail(path, "expected an integer (" + range + "), found " + Shown(j));
        if (v < lo || v > hi) Fail(path, "value " + Shown(j) + " is outside " + range);
        return v;
    }

    // Decimal with optional sign, or hexadecimal after 0x, 0X, x, X or $.
    static bool ParseNumber(const std::string& text, int64_t& v) {
        std::string s = text;
        bool negative = false;
        int base = 10;
        size_t p = 0;
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
        if (s.compare(p, 2, "0x") == 0 || s.compare(p, 2, "0X") == 0) {
            base = 16;
            p += 2;
        } else if (p < s.size() && (s[p] == 'x' || s[p] == 'X' || s[p] == '$')) {
            base = 16;
            p += 1;
        }
        if (p >= s.size()) return false;
        uint64_t u = 0;
        auto [ptr, ec] = std::from_chars(s.data() + p, s.data() + s.size(), u, base);
        if (ec != std::errc() || ptr != s.data() + s.size() || u > static_cast<uint64_t>(INT64_MAX))
            return false;
        v = negative ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
        return true;
    }

    bool Bool(const ordered_json& j, const std::string& path) const {
        if (!j.is_boolean()) Fail(path, "expected true or false, found " + Shown(j));
        return j.get<bool>();
    }

    // Latin-1 text from a JSON (UTF-8) string.
    std::string Latin1(const ordered_json& j, const std::string& path) const {
        if (!j.is_string()) Fail(path, "expected a text, found " + Shown(j));
        const std::string s = j.get<std::string>();
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && c <= 0xC3) {
                out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F));
            } else {
                Fail(path, "the text has a character outside Latin-1");
            }
        }
        return out;
    }

    // Bytes: a text of hexadecimal pairs ("01 8A", blanks optional) or an array of integers.
    std::vector<uint8_t> Bytes(const ordered_json& j, const std::string& path) const {
        std::vector<uint8_t> out;
        if (j.is_array()) {
            for (size_t i = 0; i < j.size(); ++i)
                out.push_back(static_cast<uint8_t>(Int(j[i], path + "[" + std::to_string(i) + "]", 0, 255)));
            return out;
        }
        if (!j.is_string()) Fail(path, "expected bytes (\"01 8A ...\" or an array), found " + Shown(j));
        std::string digits;
        for (char c : j.get<std::string>()) {
            if (c == ' ' || c == ',') continue;
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                Fail(path, "expected hexadecimal bytes such as \"01 8A\", found " + Shown(j));
            digits += c;
        }
        if (digits.size() % 2 != 0) Fail(path, "odd number of hexadecimal digits in " + Shown(j));
        for (size_t i = 0; i < digits.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        return out;
    }

    // Bytes that fit one answer block.
    std::vector<uint8_t> LimitedBytes(const ordered_json& j, const std::string& path) const {
        std::vector<uint8_t> b = Bytes(j, path);
        if (b.size() > 252) Fail(path, "more than 252 bytes");
        return b;
    }

    void Object(const ordered_json& j, const std::string& path, std::initializer_list<const char*> keys) const {
        if (!j.is_object()) Fail(path, "expected an object, found " + Shown(j));
        std::set<std::string> known(keys.begin(), keys.end());
        for (auto it = j.begin(); it != j.end(); ++it)
            if (!known.count(it.key())) Fail(Join(path, it.key()), "unknown field");
    }

    const ordered_json& Array(const ordered_json& j, const std::string& path) const {
        if (!j.is_array()) Fail(path, "expected an array, found " + Shown(j));
        return j;
    }

    static std::string Join(const std::string& path, const std::string& key) {
        return path.empty() ? key : path + "." + key;
    }

    TEcuSignal Signal(const ordered_json& j, const std::string& path, TEcuSignal s, int64_t maxValue) const {
        s.Max = maxValue;
        if (j.contains("wave")) {
            const std::string w = j["wave"].is_string() ? j["wave"].get<std::string>() : std::string();
            if (w == "sine") s.Wave = TEcuWave::Sine;
            else if (w == "ramp") s.Wave = TEcuWave::Ramp;
            else if (w == "steps") s.Wave = TEcuWave::Steps;
            else Fail(Join(path, "wave"), "must be \"sine\", \"ramp\" or \"steps\"");
        }
        if (j.contains("steps")) s.Steps = Int(j["steps"], Join(path, "steps"), 2, 1000);
        if (j.contains("value")) s.Value = Int(j["value"], Join(path, "value"), 0, maxValue);
        if (j.contains("amplitude")) s.Amplitude = Int(j["amplitude"], Join(path, "amplitude"), 0, maxValue);
        if (j.contains("periodMs")) s.PeriodMs = Int(j["periodMs"], Join(path, "periodMs"), 0, 86400000);
        if (j.contains("noise")) s.Noise = Int(j["noise"], Join(path, "noise"), 0, maxValue);
        if (j.contains("min")) s.Min = Int(j["min"], Join(path, "min"), 0, maxValue);
        if (j.contains("max")) s.Max = Int(j["max"], Join(path, "max"), 0, maxValue);
        if (s.Min > s.Max) Fail(path, "min is above max");
        return s;
    }

    // An image file's bytes from its start; a relative name is taken from the model file's folder.
    std::vector<uint8_t> ImageFile(const ordered_json& j, const std::string& path, size_t size) const {
        if (!j.is_string() || j.get<std::string>().empty()) Fail(path, "expected a file name, found " + Shown(j));
        std::filesystem::path file(j.get<std::string>());
        if (file.is_relative() && !BaseDir.empty()) file = std::filesystem::path(BaseDir) / file;
        std::string bytes;
        try {
            // No more than the image is read, whatever the file is (/dev/zero too).
            bytes = ReadBoundedFile(file.string(), size, "cannot open");
        } catch (const EOrlavexError& e) {
            Fail(path, e.what());
        }
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    // size (1 to 64 KiB), then fill or the address pattern, then a file, then cells.
    void Image(const ordered_json& j, const std::string& path, std::vector<uint8_t>& image) const {
        Object(j, path, {"size", "fill", "pattern", "file", "cells"});
        if (j.contains("size"))
            image.resize(static_cast<size_t>(Int(j["size"], Join(path, "size"), 1, 0x10000)), 0xFF);
        if (j.contains("fill"))
            std::fill(image.begin(), image.end(), static_cast<uint8_t>(Int(j["fill"], Join(path, "fill"), 0, 255)));
        if (j.contains("pattern")) {
            if (j["pattern"] != "address") Fail(Join(path, "pattern"), "expected \"address\", found " + Shown(j["pattern"]));
            for (size_t a = 0; a < image.size(); ++a) image[a] = static_cast<uint8_t>((a & 0xFF) ^ (a >> 8));
        }
        if (j.contains("file")) Put(image, 0, ImageFile(j["file"], Join(path, "file"), image.size()));
        if (!j.contains("cells")) return;
        const ordered_json& cells = Array(j["cells"], Join(path, "cells"));
        for (size_t i = 0; i < cells.size(); ++i) {
            const std::string p = Join(path, "cells") + "[" + std::to_string(i) + "]";
            Object(cells[i], p, {"address", "bytes", "text"});
            if (!cells[i].contains("address")) Fail(p, "the field \"address\" is missing");
            const int64_t address = Int(cells[i]["address"], Join(p, "address"), 0, static_cast<int64_t>(image.size()) - 1);
            std::vector<uint8_t> bytes;
            if (cells[i].contains("bytes")) bytes = Bytes(cells[i]["bytes"], Join(p, "bytes"));
            if (cells[i].contains("text")) {
                const std::vector<uint8_t> t = Text(Latin1(cells[i]["text"], Join(p, "text")));
                bytes.insert(bytes.end(), t.begin(), t.end());
            }
            if (static_cast<size_t>(address) + bytes.size() > image.size())
                Fail(p, "the bytes run past the end of the image (" + HexText(static_cast<uint32_t>(image.size()), 4) + ")");
            Put(image, static_cast<size_t>(address), bytes);
        }
    }

    TByteFault Fault(const ordered_json& j, const std::string& path) const {
        if (j.is_string()) {
            const std::string s = j.get<std::string>();
            if (s == "none") return TByteFault::None;
            if (s == "missing") return TByteFault::Missing;
            if (s == "wrong") return TByteFault::Wrong;
        }
        Fail(path, "expected \"none\", \"missing\" or \"wrong\", found " + Shown(j));
    }

    TEcuFaults Faults(const ordered_json& j, const std::string& path, TEcuFaults f) const {
        Object(j, path, {"silent", "off", "syncByte", "keyByteCount", "complement", "complementBlock",
                         "complementByte", "echo", "echoByte", "noiseBeforeBlock", "noiseByte",
                         "stopAfterChainBlocks", "vanishAfterBytes", "corruptTitle", "corruptEndByte",
                         "resizeTitle", "resizeBy", "refuseEnd", "repeatBlock", "repeatByte", "repeatTimes",
                         "repeatDelay", "interByteDelay", "unstableAddress", "dropWrites"});
        auto p = [&](const char* k) { return Join(path, k); };
        if (j.contains("silent")) f.Silent = Bool(j["silent"], p("silent"));
        if (j.contains("off")) f.Off = Bool(j["off"], p("off"));
        if (j.contains("syncByte")) f.SyncByte = static_cast<int32_t>(Int(j["syncByte"], p("syncByte"), 0, 255));
        if (j.contains("keyByteCount")) f.KeyByteCount = static_cast<int32_t>(Int(j["keyByteCount"], p("keyByteCount"), -1, 255));
        if (j.contains("complement")) f.Complement = Fault(j["complement"], p("complement"));
        if (j.contains("complementBlock")) f.ComplementBlock = static_cast<int32_t>(Int(j["complementBlock"], p("complementBlock"), 0, INT32_MAX));
        if (j.contains("complementByte")) f.ComplementByte = static_cast<int32_t>(Int(j["complementByte"], p("complementByte"), 0, 256));
        if (j.contains("echo")) f.Echo = Fault(j["echo"], p("echo"));
        if (j.contains("echoByte")) f.EchoByte = static_cast<int32_t>(Int(j["echoByte"], p("echoByte"), 0, INT32_MAX));
        if (j.contains("noiseBeforeBlock")) f.NoiseBeforeBlock = static_cast<int32_t>(Int(j["noiseBeforeBlock"], p("noiseBeforeBlock"), 0, INT32_MAX));
        if (j.contains("noiseByte")) f.NoiseByte = static_cast<uint8_t>(Int(j["noiseByte"], p("noiseByte"), 0, 255));
        if (j.contains("stopAfterChainBlocks")) f.StopAfterChainBlocks = static_cast<int32_t>(Int(j["stopAfterChainBlocks"], p("stopAfterChainBlocks"), 0, INT32_MAX));
        if (j.contains("vanishAfterBytes")) f.VanishAfterBytes = Int(j["vanishAfterBytes"], p("vanishAfterBytes"), -1, INT64_MAX);
        if (j.contains("corruptTitle")) f.CorruptTitle = static_cast<int32_t>(Int(j["corruptTitle"], p("corruptTitle"), -1, 255));
        if (j.contains("corruptEndByte")) f.CorruptEndByte = static_cast<uint8_t>(Int(j["corruptEndByte"], p("corruptEndByte"), 0, 255));
        if (j.contains("resizeTitle")) f.ResizeTitle = static_cast<int32_t>(Int(j["resizeTitle"], p("resizeTitle"), -1, 255));
        if (j.contains("resizeBy")) f.ResizeBy = static_cast<int32_t>(Int(j["resizeBy"], p("resizeBy"), -252, 252));
        if (j.contains("refuseEnd")) f.RefuseEnd = Bool(j["refuseEnd"], p("refuseEnd"));
        if (j.contains("unstableAddress"))
            f.UnstableAddress = static_cast<int32_t>(Int(j["unstableAddress"], p("unstableAddress"), -1, 0xFFFF));
        if (j.contains("dropWrites")) f.DropWrites = Bool(j["dropWrites"], p("dropWrites"));
        if (j.contains("repeatBlock")) f.RepeatBlock = static_cast<int32_t>(Int(j["repeatBlock"], p("repeatBlock"), 0, INT32_MAX));
        if (j.contains("repeatByte")) f.RepeatByte = static_cast<int32_t>(Int(j["repeatByte"], p("repeatByte"), 0, 255));
        if (j.contains("repeatTimes")) f.RepeatTimes = static_cast<int32_t>(Int(j["repeatTimes"], p("repeatTimes"), 0, 255));
        if (j.contains("repeatDelay")) f.RepeatDelay = static_cast<int32_t>(Int(j["repeatDelay"], p("repeatDelay"), -1, 600000));
        if (j.contains("interByteDelay"))
            f.InterByteDelay = static_cast<int32_t>(Int(j["interByteDelay"], p("interByteDelay"), -1, 600000));
        return f;
    }

    TEcuModel Model(const ordered_json& j, TEcuModel m) const {
        Object(j, "", {"name", "address", "baudRate", "keyBytes", "echo", "adapterLatency", "framing", "firstBlockCounter",
                       "timing", "identification", "faultCodes", "faultCodesPerBlock", "adc", "ram",
                       "ramValues", "rom", "eeprom", "snapshots", "snapshotBlockSize", "loginCode",
                       "adaptation", "adaptationSaveNeedsLogin", "adaptationTitle", "refusedTitles",
                       "firstLengthByteRepeats", "refuseFirstRequest", "maxBlockCount", "actuators",
                       "paramReadAnswer", "paramRecordAnswer", "capturedAnswers", "capturedOnly",
                       "capture", "captureTiming", "capturedGaps", "faults", "otherEcus"});
        // A capture first: the fields beside it change what it gives.
        if (j.contains("capture")) {
            if (!j["capture"].is_string()) Fail("capture", "expected the path of a communication log, found " + Shown(j["capture"]));
            std::string path = j["capture"].get<std::string>();
            if (!path.empty() && path[0] != '/' && !BaseDir.empty()) path = BaseDir + "/" + path;
            std::vector<std::string> warnings;
            try {
                m = LoadCaptureFile(path, std::move(m), warnings);
            } catch (const EOrlavexError& e) {
                Fail("capture", e.what());
            }
        }
        if (j.contains("name")) m.Name = Latin1(j["name"], "name");
        if (j.contains("address")) m.Address = static_cast<uint8_t>(Int(j["address"], "address", 0, 255));
        if (j.contains("baudRate")) m.BaudRate = static_cast<int32_t>(Int(j["baudRate"], "baudRate", 50, 1000000));
        if (j.contains("keyBytes")) {
            m.KeyBytes = Bytes(j["keyBytes"], "keyBytes");
            if (m.KeyBytes.size() < 2 || m.KeyBytes.size() > 10) Fail("keyBytes", "expected 2 to 10 key bytes");
        }
        if (j.contains("echo")) m.Echo = Bool(j["echo"], "echo");
        if (j.contains("adapterLatency"))
            m.AdapterLatency = static_cast<int32_t>(Int(j["adapterLatency"], "adapterLatency", 0, 16));
        if (j.contains("framing")) {
            const ordered_json& f = j["framing"];
            if (f == "KWP71") m.Framing = TEcuFraming::Kwp71;
            else if (f == "KWP81") m.Framing = TEcuFraming::Kwp81;
            else Fail("framing", "expected \"KWP71\" or \"KWP81\", found " + Shown(f));
        }
        if (j.contains("firstBlockCounter"))
            m.FirstBlockCounter = static_cast<uint8_t>(Int(j["firstBlockCounter"], "firstBlockCounter", 0, 255));
        if (j.contains("timing")) {
            const ordered_json& t = j["timing"];
            Object(t, "timing", {"w1", "w2", "w3", "keyComplementTimeout", "complementDelay", "interByteDelay",
                                 "answerDelay", "complementTimeout", "byteTimeout", "idleTimeout",
                                 "fiveBaudTolerance", "leastComplementTime", "repeatDelay",
                                 "repeatsBeforeGiveUp", "unansweredRepeat"});
            auto ms = [&](const char* k, int32_t& field) {
                if (t.contains(k)) field = static_cast<int32_t>(Int(t[k], Join("timing", k), 0, 600000));
            };
            ms("w1", m.Timing.W1);
            ms("w2", m.Timing.W2);
            ms("w3", m.Timing.W3);
            ms("keyComplementTimeout", m.Timing.KeyComplementTimeout);
            ms("complementDelay", m.Timing.ComplementDelay);
            ms("interByteDelay", m.Timing.InterByteDelay);
            ms("answerDelay", m.Timing.AnswerDelay);
            ms("complementTimeout", m.Timing.ComplementTimeout);
            ms("byteTimeout", m.Timing.ByteTimeout);
            ms("idleTimeout", m.Timing.IdleTimeout);
            ms("leastComplementTime", m.Timing.LeastComplementTime);
            ms("repeatDelay", m.Timing.RepeatDelay);
            ms("unansweredRepeat", m.Timing.UnansweredRepeat);
            if (t.contains("repeatsBeforeGiveUp"))
                m.Timing.RepeatsBeforeGiveUp =
                    static_cast<int32_t>(Int(t["repeatsBeforeGiveUp"], "timing.repeatsBeforeGiveUp", 0, 255));
            if (t.contains("fiveBaudTolerance"))
                m.Timing.FiveBaudTolerance =
                    static_cast<int32_t>(Int(t["fiveBaudTolerance"], "timing.fiveBaudTolerance", 0, 99));
        }
        if (j.contains("identification")) {
            const ordered_json& a = Array(j["identification"], "identification");
            m.Identification.clear();
            for (size_t i = 0; i < a.size(); ++i) {
                const std::string p = "identification[" + std::to_string(i) + "]";
                m.Identification.push_back(Latin1(a[i], p));
                if (m.Identification.back().size() > 252) Fail(p, "longer than 252 characters");
            }
        }
        if (j.contains("faultCodes")) {
            const ordered_json& a = Array(j["faultCodes"], "faultCodes");
            m.FaultCodes.clear();
            for (size_t i = 0; i < a.size(); ++i) {
                const std::string p = "faultCodes[" + std::to_string(i) + "]";
                const std::vector<uint8_t> b = Bytes(a[i], p);
                if (b.size() != 5) Fail(p, "a fault-code entry has 5 bytes");
                m.FaultCodes.push_back({b[0], b[1], b[2], b[3], b[4]});
            }
        }
        if (j.contains("faultCodesPerBlock"))
            m.FaultCodesPerBlock = static_cast<int32_t>(Int(j["faultCodesPerBlock"], "faultCodesPerBlock", 1, 50));
        if (j.contains("adc")) {
            const ordered_json& a = Array(j["adc"], "adc");
            m.Adc.clear();
            for (size_t i = 0; i < a.size(); ++i) {
                const std::string p = "adc[" + std::to_string(i) + "]";
                Object(a[i], p, {"channel", "value", "amplitude", "periodMs", "noise", "min", "max", "wave", "steps"});
                if (!a[i].contains("channel")) Fail(p, "the field \"channel\" is missing");
                TEcuAdcChannel ch;
                ch.Channel = static_cast<uint8_t>(Int(a[i]["channel"], Join(p, "channel"), 0, 255));
                ch.Signal = Signal(a[i], p, TEcuSignal{}, 0xFFFF);
                m.Adc.push_back(ch);
            }
        }
        if (j.contains("ram")) Image(j["ram"], "ram", m.Ram);
        if (j.contains("rom")) Image(j["rom"], "rom", m.Rom);
        if (j.contains("eeprom")) Image(j["eeprom"], "eeprom", m.Eeprom);
        if (j.contains("ramValues")) {
            const ordered_json& a = Array(j["ramValues"], "ramValues");
            m.RamValues.clear();
            for (size_t i = 0; i < a.size(); ++i) {
                const std::string p = "ramValues[" + std::to_string(i) + "]";
                Object(a[i], p, {"address", "size", "value", "amplitude", "periodMs", "noise", "min", "max", "wave", "steps"});
                if (!a[i].contains("address")) Fail(p, "the field \"address\" is missing");
                TEcuRamValue v;
                v.Address = static_cast<uint16_t>(Int(a[i]["address"], Join(p, "address"), 0, 0x3FFF));
                if (a[i].contains("size")) v.Size = static_cast<int32_t>(Int(a[i]["size"], Join(p, "size"), 1, 4));
                const int64_t maxValue = v.Size == 4 ? 0xFFFFFFFFLL : (1LL << (8 * v.Size)) - 1;
                v.Signal = Signal(a[i], p, TEcuSignal{}, maxValue);
                m.RamValues.push_back(v);
            }
        }
        if (j.contains("snapshots")) {
            const ordered_json& a = Array(j["snapshots"], "snapshots");
            m.Snapshots.clear();
            for (size_t i = 0; i < a.size(); ++i) {
                const std::string p = "snapshots[" + std::to_string(i) + "]";
                Object(a[i], p, {"number", "bytes"});
                if (!a[i].contains("number")) Fail(p, "the field \"number\" is missing");
                TEcuSnapshot s;
                s.Number = static_cast<uint8_t>(Int(a[i]["number"], Join(p, "number"), 0, 255));
                if (a[i].contains("bytes")) s.Bytes = Bytes(a[i]["bytes"], Join(p, "bytes"));
                m.Snapshots.push_back(s);
            }
        }
        if (j.contains("snapshotBlockSize"))
            m.SnapshotBlockSize = static_cast<int32_t>(Int(j["snapshotBlockSize"], "snapshotBlockSize", 1, 252));
        if (j.contains("loginCode")) m.LoginCode = static_cast<uint16_t>(Int(j["loginCode"], "loginCode", 0, 0xFFFF));
        if (j.contains("adaptation")) {
            const ordered_json& a = Array(j["adaptation"], "adaptation");
            m.Adaptation.clear();
            for (size_t i = 0; i < a.size(); ++i) {
                const std::string p = "adaptation[" + std::to_string(i) + "]";
                Object(a[i], p, {"channel", "value"});
                if (!a[i].contains("channel")) Fail(p, "the field \"channel\" is missing");
                TEcuAdaptation ad;
                ad.Channel = static_cast<uint8_t>(Int(a[i]["channel"], Join(p, "channel"), 0, 255));
                if (a[i].contains("value")) ad.Value = static_cast<uint16_t>(Int(a[i]["value"], Join(p, "value"), 0, 0xFFFF));
                m.Adaptation.push_back(ad);
            }
        }
        if (j.contains("adaptationSaveNeedsLogin"))
            m.AdaptationSaveNeedsLogin = Bool(j["adaptationSaveNeedsLogin"], "adaptationSaveNeedsLogin");
        if (j.contains("adaptationTitle"))
            m.AdaptationTitle = static_cast<uint8_t>(Int(j["adaptationTitle"], "adaptationTitle", 0, 255));
        if (j.contains("refusedTitles")) m.RefusedTitles = Bytes(j["refusedTitles"], "refusedTitles");
        if (j.contains("firstLengthByteRepeats"))
            m.FirstLengthByteRepeats =
                static_cast<int32_t>(Int(j["firstLengthByteRepeats"], "firstLengthByteRepeats", 0, 255));
        if (j.contains("refuseFirstRequest")) m.RefuseFirstRequest = Bool(j["refuseFirstRequest"], "refuseFirstRequest");
        if (j.contains("maxBlockCount"))
            m.MaxBlockCount = static_cast<int32_t>(Int(j["maxBlockCount"], "maxBlockCount", 1, 252));
        if (j.contains("actuators")) m.Actuators = Bytes(j["actuators"], "actuators");
        if (j.contains("paramReadAnswer")) m.ParamReadAnswer = LimitedBytes(j["paramReadAnswer"], "paramReadAnswer");
        if (j.contains("paramRecordAnswer"))
            m.ParamRecordAnswer = LimitedBytes(j["paramRecordAnswer"], "paramRecordAnswer");
        if (j.contains("capturedAnswers")) {
            const ordered_json& a = Array(j["capturedAnswers"], "capturedAnswers");
            m.CapturedAnswers.clear();
            for (size_t i = 0; i < a.size(); ++i) {
                const std::string p = "capturedAnswers[" + std::to_string(i) + "]";
                Object(a[i], p, {"request", "answers"});
                if (!a[i].contains("request")) Fail(p, "the field \"request\" is missing");
                TEcuCapturedAnswer c;
                c.Request = Bytes(a[i]["request"], Join(p, "request"));
                if (c.Request.empty() || c.Request.size() > 253) Fail(Join(p, "request"), "expected a title and at most 252 data bytes");
                if (a[i].contains("answers")) {
                    const ordered_json& as = Array(a[i]["answers"], Join(p, "answers"));
                    for (size_t k = 0; k < as.size(); ++k) {
                        const std::string pk = Join(p, "answers") + "[" + std::to_string(k) + "]";
                        const ordered_json& blocks = Array(as[k], pk);
                        std::vector<std::vector<uint8_t>> answer;
                        for (size_t b = 0; b < blocks.size(); ++b) {
                            const std::string pb = pk + "[" + std::to_string(b) + "]";
                            answer.push_back(Bytes(blocks[b], pb));
                            if (answer.back().empty() || answer.back().size() > 253)
                                Fail(pb, "expected a title and at most 252 data bytes");
                        }
                        c.Answers.push_back(std::move(answer));
                    }
                }
                m.CapturedAnswers.push_back(std::move(c));
            }
        }
        if (j.contains("capturedOnly")) m.CapturedOnly = Bool(j["capturedOnly"], "capturedOnly");
        if (j.contains("captureTiming")) {
            const ordered_json& t = j["captureTiming"];
            if (t == "fastest") m.CaptureTiming = TEcuCaptureTiming::Fastest;
            else if (t == "captured") m.CaptureTiming = TEcuCaptureTiming::Captured;
            else Fail("captureTiming", "expected \"captured\" or \"fastest\", found " + Shown(t));
        }
        if (j.contains("capturedGaps")) {
            const ordered_json& a = Array(j["capturedGaps"], "capturedGaps");
            m.CapturedGaps.clear();
            for (size_t i = 0; i < a.size(); ++i) {
                const std::string p = "capturedGaps[" + std::to_string(i) + "]";
                Object(a[i], p, {"ecu", "block", "gaps"});
                if (!a[i].contains("block")) Fail(p, "the field \"block\" is missing");
                TEcuCapturedGaps g;
                if (a[i].contains("ecu")) g.Ecu = Bool(a[i]["ecu"], Join(p, "ecu"));
                g.Block = Bytes(a[i]["block"], Join(p, "block"));
                if (g.Block.empty() || g.Block.size() > 256) Fail(Join(p, "block"), "expected 1 to 256 bytes");
                if (a[i].contains("gaps")) {
                    const ordered_json& gs = Array(a[i]["gaps"], Join(p, "gaps"));
                    for (size_t k = 0; k < gs.size(); ++k) {
                        const std::string pk = Join(p, "gaps") + "[" + std::to_string(k) + "]";
                        const ordered_json& one = Array(gs[k], pk);
                        std::vector<int32_t> gaps;
                        for (size_t b = 0; b < one.size(); ++b)
                            gaps.push_back(static_cast<int32_t>(Int(one[b], pk + "[" + std::to_string(b) + "]", -1, 60000)));
                        g.Gaps.push_back(std::move(gaps));
                    }
                }
                m.CapturedGaps.push_back(std::move(g));
            }
        }
        if (j.contains("faults")) m.Faults = Faults(j["faults"], "faults", TEcuFaults{});
        if (j.contains("otherEcus")) {
            const ordered_json& a = Array(j["otherEcus"], "otherEcus");
            TEcuModel base = m;
            base.OtherEcus.clear();
            m.OtherEcus.clear();
            for (size_t i = 0; i < a.size(); ++i) {
                if (a[i].is_object() && a[i].contains("otherEcus"))
                    Fail("otherEcus[" + std::to_string(i) + "]", "an ECU on the line cannot hold more ECUs");
                m.OtherEcus.push_back(Model(a[i], base));
                // One adapter hears every ECU on the line.
                if (m.OtherEcus.back().AdapterLatency != m.AdapterLatency)
                    Fail("otherEcus[" + std::to_string(i) + "].adapterLatency",
                         "the adapter's latency belongs to the line: set it at the top of the file");
                if (m.OtherEcus.back().Address == m.Address)
                    Fail("otherEcus[" + std::to_string(i) + "]", "two ECUs with the same address");
            }
        }
        return m;
    }

private:
    std::string Origin;
    std::string BaseDir;  // the model file's folder: relative capture and image paths start there
};

}  // namespace

TEcuModel ParseEcuModelIn(const std::string& text, const std::string& origin, TEcuModel base, const std::string& baseDir);

TEcuModel ParseEcuModel(const std::string& text, const std::string& origin) {
    return ParseEcuModelOnto(text, origin, TEcuModel::Default());
}

TEcuModel ParseEcuModelOnto(const std::string& text, const std::string& origin, TEcuModel base) {
    return ParseEcuModelIn(text, origin, std::move(base), {});
}

TEcuModel ParseEcuModelIn(const std::string& text, const std::string& origin, TEcuModel base, const std::string& baseDir) {
    TReader reader(origin, baseDir);
    ordered_json j;
    // A model nests a few levels; a deep one would exhaust the stack of whoever walks it.
    struct ETooDeep {};
    const auto depthLimit = [](int depth, ordered_json::parse_event_t, ordered_json&) {
        if (depth >= MaxModelDepth) throw ETooDeep();  // depth counts from 0 at the outermost value
        return true;
    };
    try {
        j = ordered_json::parse(text, depthLimit);
    } catch (const ordered_json::parse_error& e) {
        std::string what = e.what();
        const size_t p = what.find("parse error");
        reader.Fail("", "not valid JSON: " + (p == std::string::npos ? what : what.substr(p)));
    } catch (const ETooDeep&) {
        reader.Fail("", "nested more than " + std::to_string(MaxModelDepth) + " levels deep; not an ECU model");
    }
    return reader.Model(j, std::move(base));
}

TEcuModel LoadEcuModelFile(const std::string& path) {
    const std::string text = ReadBoundedFile(path, MaxModelFileBytes, "Cannot open ECU model file");
    const size_t slash = path.rfind('/');
    return ParseEcuModelIn(text, path, TEcuModel::Default(), slash == std::string::npos ? "." : path.substr(0, slash));
}
