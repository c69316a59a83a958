#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "definitions/DataDescription.h"
#include "base/Common.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Items = std::vector<std::string>;

// The text lists of the sample: a value list and a bitmask list.
class ScalingBytes : public ::testing::Test {
protected:
    void SetUp() override {
        Add("gears", 0, {"neutral"});
        Add("gears", 1, {"first gear"});
        Add("lamps", 1, {"0x01", "lamp on"});
        Add("lamps", 2, {"0x02", "lamp blinking"});
        Add("multi", 7, {"a", "b", "c"});
        Add("empty", 3, {});
    }
    void Add(const std::string& list, int id, const Items& texts) {
        Lists.FindOrAdd(list).Entries.push_back(TTextListEntry{std::to_string(id), texts});
    }
    std::string Render(const std::vector<int32_t>& scaling, const Items& directives, const Bytes& data) {
        TScalingBytes row(scaling, &directives, &Owner);
        return row.Render(data);
    }

    TTextLists Lists;
    TDataDescription Owner{"owner,1,0,Owner", &Lists};
};

struct RenderCase {
    std::vector<int32_t> scaling;
    Items directives;
    Bytes data;
    std::string text;
    std::string unit;
};

TEST_F(ScalingBytes, RendersRowsByTheirScalingBytesAndDirectives) {
    const RenderCase cases[] = {
        {{0x01, 0x90, 0x06, 0x00, 0x28, 0xA0, 0x33}, {}, {0x64}, "4000", "rpm"},
        {{0x01, 0x90, 0x00, 0x90, 0x05, 0x08, 0x30, 0xA0, 0x17}, {}, {0xC8}, "52", "\xB0" "C"},
        {{0x12}, {}, {0xFF, 0x38}, "-200", ""},
        {{0x42}, {}, {0x12, 0xAB}, "12 AB", ""},
        {{0x51}, {}, {0x0A}, "A", ""},
        {{0x52}, {}, {0x00, 0x0A}, "0A", ""},
        {{0x52}, {}, {0x0A, 0x3F}, "A3F", ""},
        {{0x63}, {}, {0x41, 0x42, 0x43}, "ABC", ""},
        {{0x63, 0x90, 0xFF}, {}, {0x41, 0x42, 0x43}, "CBA", ""},
        {{0x71}, {}, {0x12}, "DataType not known 12", ""},
        {{0x82}, {}, {0x12, 0x34}, "DataType not known 12 34", ""},
        {{0xA0, 0x33}, {}, {}, "DataType not known", "rpm"},  // no data type at all
        {{0xB1}, {"#list,gears"}, {0x01}, "first gear", ""},
        {{0xB1}, {"#list,GEARS"}, {0x00}, "neutral", ""},  // list names ignore case
        {{0xB1}, {"#list,gears"}, {0x05}, "0x05, item not found in list", ""},
        {{0xB1}, {"#list,nothere"}, {0x01}, "0x01, list not found", ""},
        {{0xB1}, {}, {0x05}, "0x05, list not found", ""},
        {{0xB1}, {"#list,multi"}, {0x07}, "a, b, c", ""},
        {{0xB1}, {"#list,empty"}, {0x03}, "0x03, ", ""},  // an entry without texts keeps the text
        {{0xB2}, {"#list,gears"}, {0x00, 0x01}, "first gear", ""},
        {{0x31}, {"#list,lamps"}, {0x03}, "lamp on, lamp blinking", ""},
        {{0x31}, {"#list,lamps"}, {0x02}, "lamp blinking", ""},
        {{0x31}, {"#list,lamps"}, {0x00}, "", ""},
        {{0x21}, {"#list,lamps"}, {0x01}, "lamp on", ""},
        {{0x31}, {"#list,nothere"}, {0x03}, "0x03, list not found", ""},
        {{0x11}, {}, {0x80}, "-128", ""},
        {{0x11}, {}, {0x7F}, "127", ""},
        {{0x01}, {}, {0x80}, "128", ""},
        {{0x04}, {}, {0xFF, 0xFF, 0xFF, 0xFF}, "4.295E9", ""},
        {{0x14}, {}, {0xFF, 0xFF, 0xFF, 0xFE}, "-2", ""},
        {{0x13}, {}, {0xFF, 0xFF, 0x38}, "-200", ""},
        {{0x01, 0x90, 0x0A, 0x01}, {}, {0x05}, "5", ""},  // unknown formula: unscaled
        {{300}, {"#list,lamps"}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "lamp on", ""},  // 300 is 0x2C
        {{0x01}, {"#nrbytes,2"}, {0x01, 0x00}, "256", ""},
        {{0x01}, {"#datatype,ascii"}, {0x41}, "A", ""},
        {{0x01}, {"#datatype,bogus"}, {0x41}, "65", ""},
        {{0x01}, {"#datatype,hex"}, {0x41}, "41", ""},
        {{0x01}, {"#datatype,bcd"}, {0x41}, "41", ""},
        {{0x01}, {"#datatype,signed"}, {0xFF}, "-1", ""},
        {{0x01}, {"#datatype,indication", "#list,gears"}, {0x01}, "first gear", ""},
        {{0x02}, {"#datatype,ascii_inv"}, {0x41, 0x42}, "BA", ""},
        {{}, {"#scaling,unsigned,1,x*0.75-48", "#prefixunit,degC"}, {0xA0}, "72", "degC"},
        {{}, {"#scaling,ascii_inv,3"}, {0x41, 0x42, 0x43}, "CBA", ""},
        {{}, {"#scaling,unsigned,2,x/4,rpm"}, {0x0C, 0x80}, "800", "rpm"},
        {{0x01, 0xA0, 0x33}, {"#prefixunit,U"}, {0x01}, "1", "U"},
        {{0x01, 0x90, 0x06, 0x00, 0x28}, {"#formula,x+1"}, {0x01}, "2", ""},  // text formula replaces
        {{0x01}, {"#formula,x/2", "#formula,x*3"}, {0x02}, "6", ""},          // the later one wins
        {{0x01}, {"#formula,x*"}, {0x02}, "0", ""},  // empty operand: result used as it is
        {{0x01, 0xA0, 0x45, 0xA0, 0x01}, {}, {0x01}, "1", "km"},
        {{0x01, 0xA0, 0x01, 0xA0, 0x45}, {}, {0x01}, "1", "km"},
        {{0x01, 0xA0, 0x4A, 0xA0, 0x08}, {}, {0x01}, "1", "ms"},
        {{0x01, 0xA0, 0x47, 0xA0, 0x24}, {}, {0x01}, "1", "daPa"},
        {{0x01, 0xA0, 0x80}, {}, {0x01}, "1", "mm^3"},
        {{0x01, 0xA0, 0x1B}, {}, {0x01}, "1", "\xB0"},
        {{0x01, 0xA0, 0x99}, {}, {0x01}, "1", ""},  // unknown unit code
        {{0x01, 0xC0, 0x02}, {}, {0x01}, "1", ""},  // 0xC0 ends the scan
        {{0x01, 0xF0, 0xA0, 0x33}, {}, {0x01}, "1", ""},
        {{0x01, 0x02}, {}, {0x01, 0x02, 0x03}, "6.605E4", ""},  // byte counts add up: 0x010203
        {{0x01}, {"#unknown,1", "plain"}, {0x07}, "7", ""},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.scaling) + " " + ::testing::PrintToString(c.directives));
        TScalingBytes row(c.scaling, &c.directives, &Owner);
        ASSERT_EQ(static_cast<size_t>(row.ByteCount()), c.data.size());
        EXPECT_EQ(row.Render(c.data), c.text);
        EXPECT_EQ(row.UnitText(), c.unit);
    }
}

TEST_F(ScalingBytes, FormulaTableAndTwoByteReals) {
    const struct {
        std::vector<int32_t> scaling;
        uint8_t x;
        std::string text;
    } cases[] = {
        {{0x01, 0x90, 0x00, 0x00, 0x02, 0x00, 0x03}, 5, "13"},                 // 2x+3
        {{0x01, 0x90, 0x01, 0x00, 0x02, 0x00, 0x03}, 5, "16"},                 // 2(x+3)
        {{0x01, 0x90, 0x02, 0x00, 0x64, 0x00, 0x05, 0x00, 0x01}, 5, "11"},     // 100/(x+5)+1
        {{0x01, 0x90, 0x03, 0x00, 0x04, 0x00, 0x01}, 8, "3"},                  // x/4+1
        {{0x01, 0x90, 0x04, 0x00, 0x02, 0x00, 0x05}, 8, "2"},                  // (x+2)/5
        {{0x01, 0x90, 0x05, 0x00, 0x02, 0x00, 0x05, 0x00, 0x01}, 8, "3"},      // (x+2)/5+1
        {{0x01, 0x90, 0x06, 0x90, 0x05}, 7, "3.5"},                            // 0.5x
        {{0x01, 0x90, 0x07, 0x00, 0x04}, 8, "2"},                              // x/4
        {{0x01, 0x90, 0x08, 0x08, 0x30}, 8, "-40"},                            // x-48
        {{0x01, 0x90, 0x09, 0x00, 0x05, 0x00, 0xFF}, 51, "1"},                 // 5x/255
        {{0x01, 0x90, 0x06, 0x20, 0x19}, 1, "2500"},
        {{0x01, 0x90, 0x06, 0xB0, 0x04}, 250, "1"},                            // 0.004x
        {{0x01, 0x90, 0x07, 0x00, 0x00}, 5, "INF"},                            // x/0
        {{0x01, 0x90, 0x07, 0x00, 0x00}, 0, "NAN"},                            // 0/0
        {{0x01, 0x90, 0x06, 0x77, 0xFF}, 200, "4.094E12"},                     // 2047e7 * 200
        {{0x01, 0x90, 0x06, 0x7F, 0xFF}, 200, "-4.094E12"},                    // -2047e7 * 200
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.scaling));
        EXPECT_EQ(Render(c.scaling, {}, {c.x}), c.text);
    }

    const struct {
        uint8_t high, low;
        float value;
    } reals[] = {{0x00, 0x28, 40}, {0x90, 0x05, 0.5f}, {0x08, 0x30, -48}, {0x20, 0x19, 2500},
                 {0x00, 0x00, 0},  {0x77, 0xFF, 2047e7f}, {0xFF, 0xFF, -2047e-7f}, {0xF7, 0xFF, 2047e-7f}, {0xA0, 0x4B, 0.75f}};
    for (const auto& r : reals) {
        TScalingBytes row({0x01, 0x90, 0x06, r.high, r.low}, nullptr, nullptr);
        EXPECT_EQ(row.FormulaId(), 6);
        EXPECT_FLOAT_EQ(row.Constant(0), r.value) << std::hex << int(r.high) << int(r.low);
    }
}

TEST_F(ScalingBytes, ScanKeepsInsideTheScalingBytes) {
    const struct {
        std::vector<int32_t> scaling;
        int32_t dataType, byteCount, formulaId;
        std::string unit;
    } cases[] = {
        {{0x6F, 0x6F, 0x62}, 6, 32, -1, ""},
        {{300}, 2, 12, -1, ""},
        {{0x01, 0x90}, 0, 1, -1, ""},                      // formula without identifier
        {{0x01, 0x90, 0x00}, 0, 1, -1, ""},                // without constants
        {{0x01, 0x90, 0x00, 0x00, 0x02, 0x00}, 0, 1, -1, ""},  // a constant cut in half
        {{0x01, 0x90, 0xFF}, 0, 1, -1, ""},                // 255 only after type 6
        {{0x61, 0x90, 0xFF, 0xA0, 0x33}, 6, 1, 255, "rpm"},
        {{0x01, 0x90, 0x0A, 0x01}, 0, 1, -1, ""},          // identifier 10 ends the scan
        {{0x01, 0xA0}, 0, 1, -1, ""},                      // unit byte without its code
        {{0x01, 0xA0, 0x33, 0xA0}, 0, 1, -1, "rpm"},
        {{0xB3, 0x12}, 1, 5, -1, ""},                      // the last type byte sets the type
        {{}, -1, 0, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.scaling));
        TScalingBytes row(c.scaling, nullptr, nullptr);
        EXPECT_EQ(row.DataType(), c.dataType);
        EXPECT_EQ(row.ByteCount(), c.byteCount);
        EXPECT_EQ(row.FormulaId(), c.formulaId);
        EXPECT_EQ(row.UnitText(), c.unit);
    }
}

TEST_F(ScalingBytes, ValuesOfMoreThanFourBytes) {
    const RenderCase cases[] = {
        {{0x05}, {}, {0x01, 0x00, 0x00, 0x00, 0x00}, "4.295E9", ""},
        {{0x15}, {}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, "-2", ""},
        {{0x15}, {}, {0x00, 0x00, 0x00, 0x00, 0x05}, "5", ""},
        {{0x55}, {}, {0x00, 0x00, 0x00, 0x00, 0x0A}, "0000A", ""},
        {{0x55}, {}, {0x12, 0x34, 0x56, 0x78, 0x9A}, "123456789A", ""},
        {{0xB5}, {"#list,gears"}, {0x00, 0x00, 0x00, 0x00, 0x01}, "first gear", ""},
        {{0xB5}, {"#list,gears"}, {0x01, 0x00, 0x00, 0x00, 0x01}, "0x0100000001, item not found in list", ""},
        {{0x35}, {"#list,lamps"}, {0xFF, 0x00, 0x00, 0x00, 0x01}, "lamp on", ""},
        {{0x08, 0x07}, {}, std::vector<uint8_t>(15, 0xFF), "1.329E36", ""},
        {{0x08, 0x08}, {}, std::vector<uint8_t>(16, 0xFF), "INF", ""},  // beyond a float
        {{0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F}, {}, std::vector<uint8_t>(150, 0xFF), "INF", ""},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.scaling) + " " + ::testing::PrintToString(c.data.size()));
        EXPECT_EQ(Render(c.scaling, c.directives, c.data), c.text);
    }
}

TEST_F(ScalingBytes, ShortDataAndMissingListsGiveTexts) {
    EXPECT_EQ(Render({0x02}, {}, {0x01}), "");
    TScalingBytes orphan({0xB1}, nullptr, nullptr);
    EXPECT_EQ(orphan.Render({0x01}), "0x01, no lists available");
    TDataDescription withoutLists("a,1,0,b", nullptr);
    TScalingBytes bitmask({0x31}, nullptr, &withoutLists);
    EXPECT_EQ(bitmask.Render({0x01}), "0x01, no lists available");
}

TEST_F(ScalingBytes, NegativeByteCountTakesNoBytes) {
    const Items directives{"#nrbytes,-3"};
    TScalingBytes row({0x01}, &directives, &Owner);
    EXPECT_EQ(row.ByteCount(), 0);
    EXPECT_EQ(row.Render({}), "0");
}

TEST_F(ScalingBytes, FaultyDirectivesFailTheConstruction) {
    const struct {
        std::string directive;
        std::string message;
    } cases[] = {
        {"#list", "List index out of bounds (1)"},
        {"#prefixunit", "List index out of bounds (1)"},
        {"#datatype", "List index out of bounds (1)"},
        {"#nrbytes", "List index out of bounds (1)"},
        {"#formula", "List index out of bounds (1)"},
        {"#scaling", "List index out of bounds (1)"},
        {"#nrbytes,two", "'two' is not a valid integer value"},
        {"#scaling,unsigned,zz", "'zz' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directive);
        const Items directives{c.directive};
        try {
            TScalingBytes row({0x01}, &directives, &Owner);
            ADD_FAILURE() << "no error";
        } catch (const EOrlavexError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST_F(ScalingBytes, FaultyBitmaskListsFailTheRendering) {
    Add("badmask", 1, {"nomask", "text"});
    Add("notext", 1, {"0x01"});
    Add("notexts", 1, {});
    const struct {
        std::string list;
        std::string message;
    } cases[] = {
        {"badmask", "'nomask' is not a valid integer value"},
        {"notext", "List index out of bounds (1)"},
        {"notexts", "List index out of bounds (0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        try {
            Render({0x31}, {"#list," + c.list}, {0x01});
            ADD_FAILURE() << "no error";
        } catch (const EOrlavexError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // A non-matching entry without text 1 is not looked at.
    EXPECT_EQ(Render({0x31}, {"#list,notext"}, {0x00}), "");
}

TEST_F(ScalingBytes, TextFormulaErrorsPassOut) {
    EXPECT_THROW(Render({0x01}, {"#formula,pi*x"}, {0x01}), EConvertError);
    EXPECT_EQ(Render({0x01}, {"#formula,x/0"}, {0x01}), "INF");
    EXPECT_EQ(Render({0x01}, {"#formula,x*1E300"}, {0x02}), "INF");  // beyond a float
    EXPECT_EQ(Render({0x01}, {"#formula,0-x*1E300"}, {0x02}), "-INF");
}

}  // namespace

namespace {

// A row's number beside its text: the value that was formatted, before its 4 digits,
// and nothing for rows that are not numbers or have no finite value.
TEST_F(ScalingBytes, NumericRowsGiveTheirValueBesideTheText) {
    const struct {
        std::vector<int32_t> scaling;
        Items directives;
        Bytes data;
        std::optional<double> number;
        bool numeric = true;  // the row's type is a number
    } cases[] = {
        {{0x01, 0x90, 0x06, 0x00, 0x28, 0xA0, 0x33}, {}, {0x64}, 4000.0},
        {{0x01, 0x90, 0x00, 0x90, 0x05, 0x08, 0x30, 0xA0, 0x17}, {}, {0xC8}, 52.0},
        {{0x12}, {}, {0xFF, 0x38}, -200.0},
        {{0x11}, {}, {0x80}, -128.0},
        {{0x02}, {}, {0x30, 0x39}, 12345.0},                          // text says 1.235E4
        {{0x01, 0x90, 0x06, 0x90, 0x04}, {}, {0x03}, double(0.4f * 3)},  // text 1.2: float kept whole
        {{}, {"#scaling,unsigned,1,x*4.34,mV"}, {0x07}, double(float(7 * 4.34))},
        {{0x01, 0x90, 0x07, 0x00, 0x00}, {}, {0x05}, std::nullopt},    // x/0: no finite value
        {{0x42}, {}, {0x12, 0xAB}, std::nullopt, false},                      // hex
        {{0x51}, {}, {0x0A}, std::nullopt, false},                            // value in hex
        {{0x63}, {}, {0x41, 0x42, 0x43}, std::nullopt, false},                // characters
        {{0xB1}, {"#list,gears"}, {0x01}, std::nullopt, false},               // list
        {{0x31}, {"#list,lamps"}, {0x03}, std::nullopt, false},               // bit mask
        {{0x71}, {}, {0x12}, std::nullopt, false},                            // unknown type
        {{0x01}, {"#datatype,ascii"}, {0x41}, std::nullopt, false},           // directive makes it text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.scaling) + " " + ::testing::PrintToString(c.directives));
        TScalingBytes row(c.scaling, &c.directives, &Owner);
        std::optional<double> number = -1.0;  // must be cleared where there is none
        const std::string text = row.Render(c.data, &number);
        EXPECT_EQ(text, row.Render(c.data));
        EXPECT_EQ(row.IsNumeric(), c.numeric);
        ASSERT_EQ(number.has_value(), c.number.has_value());
        if (c.number) {
            EXPECT_DOUBLE_EQ(*number, *c.number);
        }
    }
}

}  // namespace
