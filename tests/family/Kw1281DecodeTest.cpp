// KW1281's group readings and fault codes: the formula table against worked cases, unknown
// types shown raw, malformed answers refused with no value.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "family/Kw1281Decode.h"

namespace {

struct FormulaCase {
    uint8_t type, a, b;
    const char* value;
    const char* unit;
};

TEST(Kw1281Formulas, EachTypeGivesItsValueAndUnit) {
    const FormulaCase cases[] = {
        {1, 200, 20, "800.0", "rpm"},
        {2, 50, 100, "10.000", "%"},
        {3, 50, 100, "10.000", "\xB0"},
        {4, 100, 137, "10.00", "\xB0" "ATDC"},
        {4, 100, 117, "10.00", "\xB0" "BTDC"},
        {4, 100, 127, "0.00", "\xB0" "BTDC"},
        {5, 10, 190, "90.0", "\xB0" "C"},
        {5, 10, 60, "-40.0", "\xB0" "C"},
        {6, 100, 140, "14.000", "V"},
        {7, 100, 50, "50.00", "km/h"},
        {8, 10, 15, "15.0", ""},
        {9, 50, 117, "-10.00", "\xB0"},
        {9, 0, 100, "0.00", "\xB0"},  // never "-0.00"
        {10, 7, 0, "COLD", ""},
        {10, 7, 1, "WARM", ""},
        {11, 100, 138, "1.1000", ""},
        {11, 100, 128, "1.0000", ""},
        {12, 10, 200, "2.000", "Ohm"},
        {13, 100, 137, "1.000", "mm"},
        {14, 10, 200, "10.000", "bar"},
        {15, 10, 250, "25.00", "ms"},
        {16, 0xF0, 0xA5, "1010----", ""},
        {16, 0xFF, 0x81, "10000001", ""},
        {17, 'A', 'B', "AB", ""},
        {17, 0x07, 'Z', ".Z", ""},
        {18, 25, 40, "40.00", "mbar"},
        {19, 10, 123, "12.30", "l"},
        {20, 128, 192, "64.00", "%"},
        {20, 128, 64, "-64.00", "%"},
        {21, 100, 140, "14.000", "V"},
        {22, 10, 123, "1.230", "ms"},
        {23, 100, 128, "50.00", "%"},
        {24, 10, 250, "2.500", "A"},
        {25, 182, 10, "15.21", "g/s"},
        {26, 40, 130, "90", "\xB0" "C"},
        {26, 50, 10, "-40", "\xB0" "C"},
        {27, 100, 118, "10.00", "\xB0" "ATDC"},
        {27, 100, 138, "10.00", "\xB0" "BTDC"},
        {28, 3, 1, "-2", ""},
        {29, 5, 3, "map 1", ""},
        {29, 3, 5, "map 2", ""},
    };
    std::set<int> covered;
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " a " + std::to_string(c.a) + " b " + std::to_string(c.b));
        const TGroupCell cell = DecodeGroupCell(c.type, c.a, c.b);
        EXPECT_TRUE(cell.Known);
        EXPECT_EQ(cell.Value, c.value);
        EXPECT_EQ(cell.Unit, c.unit);
        covered.insert(c.type);
    }
    // Every type of the table has a worked case here.
    for (const TKw1281Formula& f : Kw1281Formulas()) EXPECT_TRUE(covered.count(f.Type)) << int(f.Type);
}

TEST(Kw1281Formulas, UnknownTypeShowsItsRawBytesAndNoValue) {
    for (uint8_t type : {uint8_t(0), uint8_t(30), uint8_t(255)}) {
        SCOPED_TRACE(int(type));
        ASSERT_EQ(FindKw1281Formula(type), nullptr);
        const TGroupCell cell = DecodeGroupCell(type, 0x12, 0xAB);
        EXPECT_FALSE(cell.Known);
        EXPECT_EQ(cell.Value, "type " + std::to_string(type) + ": 12 AB");
        EXPECT_EQ(cell.Unit, "");
    }
}

TEST(Kw1281Formulas, TableHasOneRowPerTypeWithItsFormula) {
    std::set<int> types;
    for (const TKw1281Formula& f : Kw1281Formulas()) {
        EXPECT_TRUE(types.insert(f.Type).second) << "twice: " << int(f.Type);
        EXPECT_NE(std::string(f.Formula), "");
        EXPECT_EQ(FindKw1281Formula(f.Type), &f);
    }
}

std::vector<int16_t> Cells(std::initializer_list<int> values) { return {values.begin(), values.end()}; }

TEST(Kw1281GroupReading, FourCellsDecodedInOrder) {
    const auto data = Cells({1, 200, 20, 5, 10, 190, 0x7F, 1, 2, 10, 0, 1});
    const TGroupReading r = DecodeGroupReading(data);
    EXPECT_EQ(r.Fault, "");
    ASSERT_EQ(r.Cells.size(), 4u);
    EXPECT_EQ(r.Cells[0].Value + " " + r.Cells[0].Unit, "800.0 rpm");
    EXPECT_EQ(r.Cells[1].Value, "90.0");
    EXPECT_FALSE(r.Cells[2].Known);
    EXPECT_EQ(r.Cells[2].Value, "type 127: 01 02");
    EXPECT_EQ(r.Cells[3].Value, "WARM");
}

TEST(Kw1281GroupReading, MalformedAnswerIsRefusedWithoutValues) {
    struct Case {
        const char* name;
        std::vector<int16_t> data;
        const char* fault;
    };
    const Case cases[] = {
        {"empty", {}, "group answer of 0 bytes instead of 12 (four cells of three bytes)"},
        {"last cell cut short", Cells({1, 200, 20, 1, 200, 20, 1, 200, 20, 1, 200}),
         "group answer of 11 bytes instead of 12 (four cells of three bytes): a cell cut short"},
        {"three whole cells", Cells({1, 200, 20, 1, 200, 20, 1, 200, 20}),
         "group answer of 9 bytes instead of 12 (four cells of three bytes)"},
        {"a byte too many", Cells({1, 200, 20, 1, 200, 20, 1, 200, 20, 1, 200, 20, 0}),
         "group answer of 13 bytes instead of 12 (four cells of three bytes): a cell cut short"},
        {"one byte", Cells({1}), "group answer of 1 byte instead of 12 (four cells of three bytes): a cell cut short"},
        {"no byte in a cell", Cells({1, 200, 20, 1, 200, 20, 1, -1, 20, 1, 200, 20}),
         "group answer byte 8 holds no byte"},
        {"out of range", Cells({1, 200, 20, 1, 200, 20, 1, 200, 20, 1, 200, 256}),
         "group answer byte 12 holds no byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TGroupReading r = DecodeGroupReading(c.data);
        EXPECT_EQ(r.Fault, c.fault);
        EXPECT_TRUE(r.Cells.empty());
    }
}

TEST(Kw1281FaultCodes, CodesAsFiveDigitsWithStatusAndName) {
    const auto data = Cells({0x02, 0x14, 0x23, 0x00, 0x10, 0xA5, 0xFF, 0xFE, 0x00});
    const TKw1281FaultCodes r = DecodeKw1281FaultCodes(data, [](uint16_t code) {
        return code == 532 ? std::string("Supply voltage") : std::string();
    });
    EXPECT_EQ(r.Fault, "");
    EXPECT_FALSE(r.NoneStored);
    ASSERT_EQ(r.Codes.size(), 3u);
    EXPECT_EQ(r.Codes[0].Code, 532);
    EXPECT_EQ(r.Codes[0].CodeText, "00532");
    EXPECT_EQ(r.Codes[0].Status, 0x23);
    EXPECT_EQ(r.Codes[0].StatusText, "status 0x23");
    EXPECT_EQ(r.Codes[0].Name, "Supply voltage");
    EXPECT_EQ(r.Codes[1].CodeText, "00016");
    EXPECT_EQ(r.Codes[1].Name, "");
    EXPECT_EQ(r.Codes[2].CodeText, "65534");
    EXPECT_EQ(r.Codes[2].StatusText, "status 0x00");
}

TEST(Kw1281FaultCodes, NoFaultCodesMarker) {
    const TKw1281FaultCodes none = DecodeKw1281FaultCodes(Cells({0xFF, 0xFF, 0x88}));
    EXPECT_EQ(none.Fault, "");
    EXPECT_TRUE(none.NoneStored);
    EXPECT_TRUE(none.Codes.empty());
    // The same code with another status is a code, not the marker.
    const TKw1281FaultCodes code = DecodeKw1281FaultCodes(Cells({0xFF, 0xFF, 0x23}));
    EXPECT_FALSE(code.NoneStored);
    ASSERT_EQ(code.Codes.size(), 1u);
    EXPECT_EQ(code.Codes[0].CodeText, "65535");
    // Beside other codes the marker's bytes are a code too: nothing stored is not claimed.
    const TKw1281FaultCodes mixed = DecodeKw1281FaultCodes(Cells({0x02, 0x14, 0x23, 0xFF, 0xFF, 0x88}));
    EXPECT_FALSE(mixed.NoneStored);
    ASSERT_EQ(mixed.Codes.size(), 2u);
    EXPECT_EQ(mixed.Codes[1].CodeText, "65535");
}

TEST(Kw1281FaultCodes, MalformedAnswerIsRefusedWithoutCodes) {
    struct Case {
        const char* name;
        std::vector<int16_t> data;
        const char* fault;
    };
    const Case cases[] = {
        {"empty", {}, "fault-code answer without data"},
        {"odd length", Cells({0x02, 0x14, 0x23, 0x00}),
         "fault-code answer of 4 bytes: not whole codes of three bytes"},
        {"marker cut short", Cells({0xFF, 0xFF}), "fault-code answer of 2 bytes: not whole codes of three bytes"},
        {"no byte", Cells({0x02, 0x14, 0x23, 0x00, 0x300, 0x23}), "fault-code answer: code 2 holds no byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TKw1281FaultCodes r = DecodeKw1281FaultCodes(c.data);
        EXPECT_EQ(r.Fault, c.fault);
        EXPECT_FALSE(r.NoneStored);
        EXPECT_TRUE(r.Codes.empty());
    }
}

}  // namespace
