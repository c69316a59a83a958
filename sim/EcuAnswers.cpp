// What the simulated ECU answers to each request title, from its model.
#include <algorithm>
#include <chrono>

#include "base/Common.h"
#include "sim/Ecu.h"

namespace {

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
    from = std::min(from, bytes.size());
    count = std::min(count, bytes.size() - from);
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from),
                                bytes.begin() + static_cast<long>(from + count));
}

}  // namespace

std::vector<TEcu::TBlock> TEcu::Answer(const TBlock& request) {
    const std::vector<uint8_t>& d = request.Data;
    const TBlock refused{0x0A, {}};
    const TBlock ack{0x09, {}};
    if (request.Title != 0x09) Pending.clear();
    if (request.Title == 0x06) throw TEnd{};
    // A captured ECU that refused the first request refuses it here too, whatever it is.
    if (RefusalDue && request.Title != 0x09) {
        RefusalDue = false;
        return {TBlock{0x0A, {0x06}}};
    }
    if (request.Title != 0x09) {
        std::vector<uint8_t> key(d.size() + 1);
        key[0] = request.Title;
        std::copy(d.begin(), d.end(), key.begin() + 1);
        for (const TEcuCapturedAnswer& c : Model.CapturedAnswers) {
            if (c.Request != key || c.Answers.empty()) continue;
            size_t& next = CapturedAsked[key];
            const auto& blocks = c.Answers[std::min(next, c.Answers.size() - 1)];
            ++next;
            std::vector<TBlock> out;
            for (const std::vector<uint8_t>& b : blocks)
                if (!b.empty()) out.push_back(TBlock{b[0], std::vector<uint8_t>(b.begin() + 1, b.end())});
            if (out.empty()) return {ack};
            return out;
        }
        if (Model.CapturedOnly) {
            std::string text;
            for (uint8_t b : key) text += (text.empty() ? "" : " ") + HexText(b);
            Update([&](TEcuStatus& s) { s.UnknownRequests.push_back(text); });
            return {refused};
        }
    }
    if (std::find(Model.RefusedTitles.begin(), Model.RefusedTitles.end(), request.Title) !=
        Model.RefusedTitles.end())
        return {refused};
    const size_t maxData = Model.Framing == TEcuFraming::Kwp71 ? 252 : 253;
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(TSteadyClock::now() - Started).count();
    switch (request.Title) {
    case 0x09:
        if (Pending.empty()) return {ack};
        {
            TBlock next = Pending.front();
            Pending.pop_front();
            return {next};
        }
    case 0x00: {
        std::vector<TBlock> blocks;
        for (const std::string& text : Model.Identification)
            blocks.push_back(TBlock{0xF6, std::vector<uint8_t>(text.begin(), text.end())});
        if (blocks.empty()) blocks.push_back(ack);
        return blocks;
    }
    case 0x01:
    case 0x03:
    case 0x19: {
        if (d.size() < 3) return {refused};
        const size_t count = d[0];
        const size_t address = static_cast<size_t>(d[1]) << 8 | d[2];
        const bool ram = request.Title == 0x01;
        const std::vector<uint8_t>& image =
            ram ? Model.Ram : (request.Title == 0x03 ? Model.Rom : Model.Eeprom);
        if (count == 0 || count > maxData || count > static_cast<size_t>(Model.MaxBlockCount) ||
            address + count > image.size())
            return {refused};
        std::vector<uint8_t> bytes = Slice(image, address, count);
        const auto unstable = static_cast<size_t>(Faults.UnstableAddress);
        if (Faults.UnstableAddress >= 0 && unstable >= address && unstable < address + count &&
            (UnstableReads++ % 2) == 1)
            bytes[unstable - address] = static_cast<uint8_t>(~bytes[unstable - address]);
        if (ram) {
            for (const TEcuRamValue& cell : Model.RamValues) {
                const int64_t v = cell.Signal.At(ms, Rng);
                for (int32_t k = 0; k < cell.Size; ++k) {
                    const size_t a = static_cast<size_t>(cell.Address) + static_cast<size_t>(k);
                    if (a < address || a >= address + count) continue;
                    bytes[a - address] = static_cast<uint8_t>(v >> (8 * (cell.Size - 1 - k)));
                }
            }
        }
        const uint8_t title = ram ? 0xFE : (request.Title == 0x03 ? 0xFD : 0xEF);
        return {TBlock{title, bytes}};
    }
    case 0x02:
    case 0x1A: {
        // count, address high, low, the bytes
        if (d.size() < 4 || d[0] == 0 || d[0] != d.size() - 3 || d[0] > Model.MaxBlockCount) return {refused};
        const size_t address = static_cast<size_t>(d[1]) << 8 | d[2];
        std::vector<uint8_t>& image = request.Title == 0x02 ? Model.Ram : Model.Eeprom;
        if (address + d[0] > image.size()) return {refused};
        if (!Faults.DropWrites) std::copy(d.begin() + 3, d.end(), image.begin() + static_cast<long>(address));
        return {ack};
    }
    case 0x04:
        if (d.empty() || std::find(Model.Actuators.begin(), Model.Actuators.end(), d[0]) == Model.Actuators.end())
            return {refused};
        return {ack};
    case 0x10: return {TBlock{0xEC, Model.ParamReadAnswer}};
    case 0x11: return {TBlock{0xEB, Model.ParamRecordAnswer}};
    case 0x05:
        Model.FaultCodes.clear();
        Update([](TEcuStatus& s) { s.FaultCodesStored = 0; });
        return {ack};
    case 0x07: {
        std::vector<TBlock> blocks;
        const size_t perBlock = static_cast<size_t>(std::max<int32_t>(Model.FaultCodesPerBlock, 1));
        for (size_t i = 0; i < Model.FaultCodes.size(); i += perBlock) {
            TBlock b{0xFC, {}};
            for (size_t j = i; j < std::min(Model.FaultCodes.size(), i + perBlock); ++j)
                b.Data.insert(b.Data.end(), Model.FaultCodes[j].begin(), Model.FaultCodes[j].end());
            blocks.push_back(b);
        }
        if (blocks.empty()) blocks.push_back(TBlock{0xFC, {0x00}});
        return blocks;
    }
    case 0x08: {
        if (d.empty()) return {refused};
        for (const TEcuAdcChannel& ch : Model.Adc) {
            if (ch.Channel != d[0]) continue;
            const int64_t v = ch.Signal.At(ms, Rng);
            return {TBlock{0xFB, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}}};
        }
        return {refused};
    }
    case 0x12: {
        if (d.empty()) return {refused};
        for (const TEcuSnapshot& snap : Model.Snapshots) {
            if (snap.Number != d[0]) continue;
            const size_t size = static_cast<size_t>(
                std::clamp<int32_t>(Model.SnapshotBlockSize, 1, static_cast<int32_t>(maxData)));
            std::vector<TBlock> blocks;
            for (size_t i = 0; i < snap.Bytes.size(); i += size)
                blocks.push_back(TBlock{0xF4, Slice(snap.Bytes, i, size)});
            if (blocks.empty()) blocks.push_back(TBlock{0xF4, {}});
            return blocks;
        }
        return {refused};
    }
    case 0x21:
    case 0x22:
    case 0x2A: {
        if (d.size() < 3) return {refused};
        for (TEcuAdaptation& a : Model.Adaptation) {
            if (a.Channel != d[0]) continue;
            uint16_t value = static_cast<uint16_t>(d[1] << 8 | d[2]);
            if (request.Title == 0x21) value = a.Value;
            if (request.Title == 0x2A) {
                if (Model.AdaptationSaveNeedsLogin && !LoggedIn) return {refused};
                a.Value = value;
            }
            return {TBlock{Model.AdaptationTitle,
                           {a.Channel, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}}};
        }
        return {refused};
    }
    case 0x2B: {
        if (d.size() < 2) return {refused};
        LoggedIn = (d[0] << 8 | d[1]) == Model.LoginCode;
        return {LoggedIn ? ack : refused};
    }
    default:
        return {refused};
    }
}
