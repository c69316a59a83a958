#include "family/Families.h"

#include <array>
#include <bit>

namespace {

// The rates and addresses the tester offers first; the scan's defaults for KWP71.
constexpr std::array<int32_t, 3> kKwp71Rates{4800, 9600, 10400};
constexpr std::array<uint8_t, 4> kKwp71Addresses{0x10, 0x11, 0x20, 0x21};
constexpr std::array<int32_t, 3> kKw1281Rates{10400, 9600, 4800};
// Engine, gearbox, ABS, airbag, instruments.
constexpr std::array<uint8_t, 5> kKw1281Addresses{0x01, 0x02, 0x03, 0x15, 0x17};
constexpr std::array<uint8_t, 2> kKw1281KeyBytes{0x01, 0x8A};
constexpr std::array<int32_t, 1> kKw6Rates{4800};

constexpr std::array<TFamilyTitle, 27> kKwp71Titles{{
    {0x00, "identification"},
    {0x01, "read RAM"},
    {0x02, "write RAM"},
    {0x03, "read ROM"},
    {0x04, "actuator test"},
    {0x05, "clear fault codes"},
    {0x06, "end of communication"},
    {0x07, "read fault codes"},
    {0x08, "read ADC channel"},
    {0x09, "acknowledge"},
    {0x0A, "refused"},
    {0x10, "parameter read"},
    {0x11, "parameter record"},
    {0x12, "read snapshot"},
    {0x19, "read EEPROM"},
    {0x1A, "write EEPROM"},
    {0x21, "adaptation read"},
    {0x22, "adaptation test"},
    {0x2A, "adaptation save"},
    {0x2B, "login"},
    {0xEF, "EEPROM answer"},
    {0xF4, "answer, more follow"},
    {0xF6, "identification text"},
    {0xFB, "ADC value"},
    {0xFC, "fault codes"},
    {0xFD, "ROM answer"},
    {0xFE, "RAM answer"},
}};

constexpr std::array<TFamilyTitle, 9> kKw1281Titles{{
    {0x05, "clear fault codes"},
    {0x06, "end of communication"},
    {0x07, "read fault codes"},
    {0x09, "acknowledge"},
    {0x0A, "refused"},
    {0x29, "group reading"},
    {0xE7, "group answer"},
    {0xF6, "identification text"},
    {0xFC, "fault codes"},
}};

// KWP71's framing carries 252 data bytes (length byte 255), the checksum framing 253.
constexpr TFamilyRow kRows[] = {
    {TFamilyId::Kwp71, "kwp71", TAddressFormat::EightDataBits, kKwp71Rates, kKwp71Addresses, 5, {}, 2, false,
     TAfterKeyword::IdentificationChain, TFraming::Complemented, 252, 0x09, 0x06, 0x0A, kKwp71Titles,
     1500, 1000, 30, 2, 500, 2, 400, 2, 150},
    {TFamilyId::Kwp81, "kwp81", TAddressFormat::EightDataBits, kKwp71Rates, kKwp71Addresses, 5, {}, 2, false,
     TAfterKeyword::IdentificationChain, TFraming::Checksum, 253, 0x09, 0x06, 0x0A, kKwp71Titles,
     1500, 1000, 30, 2, 500, 2, 400, 2, 150},
    // Timing: KWP71's framing and keep-alive, so KWP71's values until measured otherwise.
    {TFamilyId::Kw1281, "kw1281", TAddressFormat::SevenDataBitsOddParity, kKw1281Rates, kKw1281Addresses, 2,
     kKw1281KeyBytes, 2, false, TAfterKeyword::IdentificationChain, TFraming::Complemented, 252, 0x09, 0x06,
     0x0A, kKw1281Titles, 1500, 1000, 30, 2, 500, 2, 400, 2, 150},
    // No usual address and no complemented key byte known from the sources at hand (0: none).
    {TFamilyId::Kw6, "kw6", TAddressFormat::SevenDataBitsOddParity, kKw6Rates, {}, 5, {}, 0, true,
     TAfterKeyword::None, TFraming::Checksum, 253, 0x09, 0x06, 0x0A, kKwp71Titles,
     1500, 1000, 30, 2, 500, 2, 400, 2, 150},
};

}  // namespace

std::span<const TFamilyRow> FamilyRows() { return kRows; }

const TFamilyRow& FamilyRow(TFamilyId id) { return kRows[static_cast<size_t>(id)]; }

const TFamilyRow* FindFamily(std::string_view key) {
    for (const TFamilyRow& row : kRows) {
        if (key == row.Key) return &row;
    }
    return nullptr;
}

const char* FamilyTitleMeaning(const TFamilyRow& row, uint8_t title) {
    for (const TFamilyTitle& t : row.Titles) {
        if (t.Title == title) return t.Meaning;
    }
    return nullptr;
}

uint8_t WithOddParity(uint8_t value) {
    const uint8_t low = value & 0x7F;
    return std::popcount(low) % 2 == 0 ? static_cast<uint8_t>(low | 0x80) : low;
}

uint8_t AddressOnLine(const TFamilyRow& row, uint8_t address) {
    return row.AddressFormat == TAddressFormat::SevenDataBitsOddParity ? WithOddParity(address) : address;
}

uint8_t Kw6CheckByte(std::span<const uint8_t, 5> before) {
    unsigned sum = 0;
    for (uint8_t b : before) sum += b;
    return WithOddParity(static_cast<uint8_t>(sum % 128));
}

bool Kw6KeywordSound(std::span<const uint8_t> keyword) {
    if (keyword.size() != 6 || keyword[0] != 0x55) return false;
    return Kw6CheckByte(keyword.first<5>()) == keyword[5];
}

std::vector<uint8_t> FrameBlock(const TFamilyRow& row, uint8_t counter, uint8_t title,
                                std::span<const uint8_t> data) {
    if (static_cast<int64_t>(data.size()) > row.MaxData) return {};
    std::vector<uint8_t> block;
    if (row.Framing == TFraming::Checksum) {
        block.push_back(static_cast<uint8_t>(data.size() + 2));
        block.push_back(title);
        block.insert(block.end(), data.begin(), data.end());
        unsigned sum = 0;
        for (uint8_t b : block) sum += b;
        block.push_back(static_cast<uint8_t>(sum & 0xFF));
    } else {
        block.push_back(static_cast<uint8_t>(data.size() + 3));
        block.push_back(counter);
        block.push_back(title);
        block.insert(block.end(), data.begin(), data.end());
        block.push_back(0x03);
    }
    return block;
}
