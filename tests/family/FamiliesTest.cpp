// The family table: its rows, the 7-bit odd-parity address, the kw6 keyword's check byte
// and the two framings. The KWP71 and KWP81 rows are held to protocol/ in tests/protocol.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "family/Families.h"

namespace {

TEST(Families, OneRowPerFamilyFoundByItsKey) {
    const char* keys[] = {"kwp71", "kwp81", "kw1281", "kw6"};
    ASSERT_EQ(FamilyRows().size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(keys[k]);
        const TFamilyRow* row = FindFamily(keys[k]);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row, &FamilyRow(static_cast<TFamilyId>(k)));
        EXPECT_FALSE(row->BaudRates.empty());
    }
    EXPECT_EQ(FindFamily("KW1281"), nullptr);
    EXPECT_EQ(FindFamily(""), nullptr);
    EXPECT_EQ(FindFamily("kw"), nullptr);
}

TEST(Families, Kw1281RowAsPubliclyDescribed) {
    const TFamilyRow& row = FamilyRow(TFamilyId::Kw1281);
    EXPECT_EQ(row.AddressFormat, TAddressFormat::SevenDataBitsOddParity);
    EXPECT_EQ(std::vector<int32_t>(row.BaudRates.begin(), row.BaudRates.end()), (std::vector<int32_t>{10400, 9600, 4800}));
    EXPECT_EQ(std::vector<uint8_t>(row.Addresses.begin(), row.Addresses.end()),
              (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x15, 0x17}));
    EXPECT_EQ(std::vector<uint8_t>(row.KeyBytes.begin(), row.KeyBytes.end()), (std::vector<uint8_t>{0x01, 0x8A}));
    EXPECT_EQ(row.ComplementedKeyByte, 2);
    EXPECT_EQ(0xFF - row.KeyBytes[row.ComplementedKeyByte - 1], 0x75);
    EXPECT_EQ(row.AfterKeyword, TAfterKeyword::IdentificationChain);
    EXPECT_EQ(row.Framing, TFraming::Complemented);
    for (uint8_t title : {0x29, 0xE7, 0x07, 0xFC, 0x05, 0x06, 0x09, 0x0A, 0xF6}) {
        EXPECT_NE(FamilyTitleMeaning(row, title), nullptr) << int(title);
    }
    EXPECT_EQ(FamilyTitleMeaning(row, 0x08), nullptr);
}

TEST(Families, Kw6RowHasItsCheckByteAndTheChecksumFraming) {
    const TFamilyRow& row = FamilyRow(TFamilyId::Kw6);
    EXPECT_EQ(row.AddressFormat, TAddressFormat::SevenDataBitsOddParity);
    EXPECT_EQ(std::vector<int32_t>(row.BaudRates.begin(), row.BaudRates.end()), (std::vector<int32_t>{4800}));
    EXPECT_EQ(row.KeyByteCount, 5);  // four key bytes and the check byte
    EXPECT_TRUE(row.KeywordCheckByte);
    EXPECT_EQ(row.Framing, TFraming::Checksum);
    EXPECT_EQ(row.Titles.data(), FamilyRow(TFamilyId::Kwp71).Titles.data());
}

TEST(Families, SevenBitAddressCarriesOddParityInBit7) {
    struct Case {
        uint8_t address, onLine;
    };
    const Case cases[] = {
        {0x01, 0x01}, {0x02, 0x02}, {0x03, 0x83}, {0x15, 0x15}, {0x17, 0x97},
        {0x00, 0x80}, {0x7F, 0x7F}, {0x10, 0x10}, {0x11, 0x91},
        {0x83, 0x83},  // bit 7 of the given byte is not data: replaced by the parity
        {0x81, 0x01},
    };
    const TFamilyRow& kw1281 = FamilyRow(TFamilyId::Kw1281);
    const TFamilyRow& kwp71 = FamilyRow(TFamilyId::Kwp71);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.address));
        EXPECT_EQ(AddressOnLine(kw1281, c.address), c.onLine);
        EXPECT_EQ(AddressOnLine(kwp71, c.address), c.address);  // 8 data bits: as given
    }
}

TEST(Families, Kw6CheckByteWorkedExamples) {
    struct Case {
        std::array<uint8_t, 5> before;
        uint8_t check;
    };
    // Sum mod 128, then bit 7 set where the low seven bits hold an even count of ones.
    const Case cases[] = {
        {{0x55, 0x00, 0x00, 0x00, 0x00}, 0xD5},  // 0x55: four ones
        {{0x55, 0x02, 0x00, 0x00, 0x00}, 0x57},  // 0x57: five ones
        {{0x55, 0x01, 0x02, 0x03, 0x04}, 0xDF},  // 0x5F: six ones
        {{0x55, 0x80, 0x00, 0x00, 0x01}, 0xD6},  // 0xD6 mod 128 = 0x56: four ones
        {{0x55, 0xFF, 0xFF, 0xFF, 0xFF}, 0x51},  // 0x451 mod 128 = 0x51: three ones
        {{0x55, 0x2B, 0x00, 0x00, 0x00}, 0x00 | 0x80},  // 0x80 mod 128 = 0: no ones
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.check));
        EXPECT_EQ(Kw6CheckByte(c.before), c.check);
        std::vector<uint8_t> keyword(c.before.begin(), c.before.end());
        keyword.push_back(c.check);
        EXPECT_TRUE(Kw6KeywordSound(keyword));
        keyword.back() ^= 0x01;
        EXPECT_FALSE(Kw6KeywordSound(keyword));
    }
    const std::vector<uint8_t> noSync{0x54, 0x00, 0x00, 0x00, 0x00, 0xD4};
    EXPECT_FALSE(Kw6KeywordSound(noSync));
    const std::vector<uint8_t> short5{0x55, 0x00, 0x00, 0x00, 0xD5};
    EXPECT_FALSE(Kw6KeywordSound(short5));
}

TEST(Families, FrameBlockInBothFramingsAndRefusesTooMuchData) {
    const std::vector<uint8_t> data{0x10, 0x12, 0x34};
    EXPECT_EQ(FrameBlock(FamilyRow(TFamilyId::Kw1281), 0x06, 0x29, std::vector<uint8_t>{0x01}),
              (std::vector<uint8_t>{0x04, 0x06, 0x29, 0x01, 0x03}));
    EXPECT_EQ(FrameBlock(FamilyRow(TFamilyId::Kw6), 0x06, 0x01, data),
              (std::vector<uint8_t>{0x05, 0x01, 0x10, 0x12, 0x34, 0x5C}));
    for (const TFamilyRow& row : FamilyRows()) {
        SCOPED_TRACE(row.Key);
        const std::vector<uint8_t> most(static_cast<size_t>(row.MaxData), 0xAA);
        const std::vector<uint8_t> block = FrameBlock(row, 0, 0x01, most);
        ASSERT_FALSE(block.empty());
        EXPECT_LE(block[0], 255);
        EXPECT_EQ(block.size(), static_cast<size_t>(block[0]) + 1);  // the length byte counts all but the last
        const std::vector<uint8_t> tooMany(static_cast<size_t>(row.MaxData) + 1, 0xAA);
        EXPECT_TRUE(FrameBlock(row, 0, 0x01, tooMany).empty());
    }
}

}  // namespace
