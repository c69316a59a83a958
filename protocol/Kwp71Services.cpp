#include "definitions/DataDescription.h"
#include "protocol/Kwp71Protocol.h"

namespace Kwp71Services {
namespace {

constexpr char kDataWithDestination[] = "DataWithDestination";

// A value cut to fit its bytes would ask the ECU for something else: refused before it is sent.
int32_t Fits(const std::string& what, int32_t value, int32_t least, int32_t most) {
    if (value < least || value > most) {
        throw ERequestRefused(what + " " + std::to_string(value) + " is outside " + std::to_string(least) + " to " +
                              std::to_string(most) + "; nothing sent");
    }
    return value;
}
int16_t OneByte(const std::string& what, int32_t value) { return static_cast<int16_t>(Fits(what, value, 0, 0xFF)); }
// A 16-bit value the operator types may be meant signed (-1 for FFFF).
int32_t TwoBytes(const std::string& what, int32_t value) { return Fits(what, value, -0x8000, 0xFFFF); }
int16_t High(int32_t value) { return static_cast<int16_t>((value >> 8) & 0xFF); }
int16_t Low(int32_t value) { return static_cast<int16_t>(value & 0xFF); }

std::unique_ptr<TSequenceList> NoData(int32_t title) {
    return std::make_unique<TSequenceList>(title, int16_t(-1), int16_t(-1), int16_t(-1));
}

std::unique_ptr<TSequenceList> Single(std::unique_ptr<TSequence> item) {
    auto list = std::make_unique<TSequenceList>();
    list->Add(std::move(item));
    return list;
}

std::unique_ptr<TSequenceList> Marked(std::unique_ptr<TSequence> item, TDataDescription* description,
                                      TValueGrid* grid) {
    item->Marker = kDataWithDestination;
    item->Description = description;
    item->Grid = grid;
    return std::make_unique<TSequenceList>(std::move(item));
}

std::unique_ptr<TSequence> ReadItem(int32_t title, int32_t count, int32_t address) {
    const std::string memory = title == 0x01 ? "RAM" : title == 0x03 ? "ROM" : "EEPROM";
    const int16_t countByte = OneByte(memory + " byte count", count);
    Fits(memory + " address", address, 0, 0xFFFF);
    return std::make_unique<TSequence>(title, countByte, High(address), Low(address), int16_t(-1));
}

std::unique_ptr<TSequenceList> ReadBlock(int32_t title, int32_t count, int32_t address) {
    return Single(ReadItem(title, count, address));
}

std::vector<std::unique_ptr<TSequenceList>> Dump(int32_t title, int32_t end) {
    std::vector<std::unique_ptr<TSequenceList>> lists;
    for (int32_t a = 0; a < end; a += 0x10) lists.push_back(ReadBlock(title, 0x10, a));
    return lists;
}

}  // namespace

std::unique_ptr<TSequenceList> Identification() { return NoData(0x00); }
std::unique_ptr<TSequenceList> ReadFaultCodes() { return NoData(0x07); }
std::unique_ptr<TSequenceList> ClearFaultCodes() { return NoData(0x05); }

std::unique_ptr<TSequenceList> ReadAdc(TDataDescription* description, TValueGrid* grid) {
    if (!description) return nullptr;
    auto item = std::make_unique<TSequence>(0x08, OneByte("ADC channel", description->EntryId()), int16_t(-1),
                                            int16_t(-1), int16_t(-1));
    return Marked(std::move(item), description, grid);
}

std::unique_ptr<TSequenceList> ReadRamCells(TDataDescription* description, TValueGrid* grid) {
    if (!description) return nullptr;
    return Marked(ReadItem(0x01, description->TotalBytes(), description->EntryId()), description, grid);
}

std::unique_ptr<TSequenceList> ReadRam(int32_t length, int32_t address) { return ReadBlock(0x01, length, address); }

std::unique_ptr<TSequenceList> ReadSnapshot(int32_t number) {
    return Single(
        std::make_unique<TSequence>(0x12, OneByte("snapshot number", number), int16_t(-1), int16_t(-1), int16_t(-1)));
}

std::unique_ptr<TSequenceList> Login(int32_t code) {
    TwoBytes("login code", code);
    auto data = std::make_unique<TSmallIntArray>(TSmallIntArray{High(code), Low(code), 0x00, 0x00, 0x01});
    return Single(std::make_unique<TSequence>(0x2B, std::move(data)));
}

std::unique_ptr<TSequenceList> Adaptation(uint8_t title, int32_t channel, int32_t value) {
    TwoBytes("adaptation value", value);
    auto data = std::make_unique<TSmallIntArray>(
        TSmallIntArray{OneByte("adaptation channel", channel), High(value), Low(value), 0x00, 0x00, 0x01});
    return Single(std::make_unique<TSequence>(title, std::move(data)));
}

std::unique_ptr<TSequenceList> ReadMemory(uint8_t title, int32_t count, int32_t address) {
    const std::string memory = title == kReadRam ? "RAM" : title == kReadRom ? "ROM" : "EEPROM";
    Fits(memory + " byte count", count, 1, kMaxBlockData);
    Fits(memory + " address", address, 0, 0xFFFF);
    if (address + count - 1 > 0xFFFF) {
        throw ERequestRefused(memory + " range 0x" + HexText(static_cast<uint32_t>(address), 4) + " + " +
                              std::to_string(count) + " bytes runs past 0xFFFF; nothing sent");
    }
    return ReadBlock(title, count, address);
}

namespace {

std::unique_ptr<TSmallIntArray> DataBytes(const std::string& what, const std::vector<int32_t>& bytes, size_t room) {
    if (bytes.size() > room) {
        throw ERequestRefused(what + ": " + std::to_string(bytes.size()) + " data bytes, at most " +
                              std::to_string(room) + " fit a block; nothing sent");
    }
    auto data = std::make_unique<TSmallIntArray>();
    for (int32_t b : bytes) data->push_back(OneByte(what + " byte", b));
    return data;
}

}  // namespace

std::unique_ptr<TSequenceList> WriteMemory(uint8_t title, int32_t address, const std::vector<int32_t>& bytes) {
    const std::string memory = title == kWriteRam ? "RAM" : "EEPROM";
    if (bytes.empty()) throw ERequestRefused("no bytes to write to " + memory + "; nothing sent");
    auto values = DataBytes(memory + " write", bytes, kMaxBlockData - 3);
    Fits(memory + " address", address, 0, 0xFFFF);
    const auto count = static_cast<int32_t>(bytes.size());
    if (address + count - 1 > 0xFFFF) {
        throw ERequestRefused(memory + " range 0x" + HexText(static_cast<uint32_t>(address), 4) + " + " +
                              std::to_string(count) + " bytes runs past 0xFFFF; nothing sent");
    }
    auto data = std::make_unique<TSmallIntArray>(
        TSmallIntArray{static_cast<int16_t>(count), High(address), Low(address)});
    data->insert(data->end(), values->begin(), values->end());
    return Single(std::make_unique<TSequence>(title, std::move(data)));
}

std::unique_ptr<TSequenceList> Actuator(int32_t number, const std::vector<int32_t>& bytes) {
    std::vector<int32_t> all{number};
    OneByte("actuator number", number);
    all.insert(all.end(), bytes.begin(), bytes.end());
    return Single(std::make_unique<TSequence>(kActuator, DataBytes("actuator", all, kMaxBlockData)));
}

std::unique_ptr<TSequenceList> Raw(int32_t title, const std::vector<int32_t>& bytes) {
    const int16_t t = OneByte("title", title);
    auto data = DataBytes("block", bytes, kMaxBlockData);
    if (data->empty()) data.reset();
    return Single(std::make_unique<TSequence>(t, std::move(data)));
}

bool IsWriteTitle(int32_t title) { return title == kWriteRam || title == kWriteEeprom; }

std::vector<std::unique_ptr<TSequenceList>> DumpRam() { return Dump(0x01, 0x4000); }
std::vector<std::unique_ptr<TSequenceList>> DumpRom() { return Dump(0x03, 0x100); }
std::vector<std::unique_ptr<TSequenceList>> DumpEeprom() { return Dump(0x19, 0x200); }

}  // namespace Kwp71Services
