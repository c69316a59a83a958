#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "definitions/DataDescription.h"
#include "base/Common.h"

namespace {

using Texts = std::vector<std::string>;

TEST(SplitItems, FollowsTheItemRule) {
    const struct {
        std::string text;
        Texts items;
    } cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a , b ,c", {"a", "b", "c"}},
        {"a b\tc", {"a", "b", "c"}},
        {"  a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a, ,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"a,", {"a"}},
        {"", {}},
        {"   ", {}},
        {"\"first gear\",x", {"first gear", "x"}},
        {"\"a \"\"b\"\", c\"", {"a \"b\", c"}},
        {"\"a\"b,c", {"a", "b", "c"}},      // text after the closing quote is a further item
        {"\"\",x", {"", "x"}},
        {"\"open", {"open"}},              // an unclosed quote runs to the end
        {"#scaling,list,1", {"#scaling", "list", "1"}},
        {"x%y,z;", {"x%y", "z;"}},
        {std::string("a\0b,c", 5), {"a"}},  // a NUL ends the text
        {"\xB0" "C,\xE4", {"\xB0" "C", "\xE4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitItems(c.text), c.items);
    }
}

struct Rows {
    Texts names, values, units;
};

Rows RowsOf(const TDataDescription& d) { return {d.RowNames(), d.RowValues(), d.RowUnits()}; }

TSmallIntArray Data(std::initializer_list<int> bytes) {
    TSmallIntArray data;
    for (int b : bytes) data.push_back(static_cast<int16_t>(b));
    return data;
}

class DataDescription : public ::testing::Test {
protected:
    void SetUp() override { Lists.FindOrAdd("gears").Entries.push_back({"1", {"first gear"}}); }
    TTextLists Lists;
};

TEST_F(DataDescription, FieldsAfterConstruction) {
    const struct {
        std::string entry;
        std::string name, heading;
        int32_t kind, id, totalBytes, header, record;
        Texts rowNames, units;
    } cases[] = {
        {"a,1,2", "0", "ERROR Description not valid", -1, -1, 0, 0, 0, {}, {}},
        {"a,1,2,b", "a", "b", 1, 2, 0, 0, 0, {}, {}},
        {"rpm,1,0x0040,\"Engine speed\",1,Speed,7,0x01,0x90,0x06,0x00,0x28,0xA0,0x33", "rpm", "Engine speed", 1,
         0x40, 1, 0, 0, {"Speed"}, {"rpm"}},
        {"g,1,0x41,Gear,2,Gear,2,\"#scaling,list,1\",\"#list,gears\",Lamps,2,\"#scaling,bitmask,1\",\"#list,lamps\"",
         "g", "Gear", 1, 0x41, 2, 0, 0, {"Gear", "Lamps"}, {"", ""}},
        {"e,8,3,H,\"#list,1,2\",1,A,1,0x02", "e", "H", 8, 3, 2, 1, 2, {"A"}, {""}},
        {"e,8,3,H,\"#countlist,0,4\",\"#other\",1,A,1,0x04", "e", "H", 8, 3, 4, 0, 4, {"A"}, {""}},
        {"e,1,0,H,\"#something\",1,A,1,0x01", "e", "H", 1, 0, 1, 0, 0, {"A"}, {""}},
        {"e,1,0,H,-1,A,1,0x01", "e", "H", 1, 0, 0, 0, 0, {}, {}},      // a negative row count reads no rows
        {"e,1,0,H,1,A,1,0x01,extra,items", "e", "H", 1, 0, 1, 0, 0, {"A"}, {""}},
        {"e,1,0,H,2,A,1,0x01,B,2,0x01", "e", "ERROR H", 1, 0, 1, 0, 0, {"A", "Not enough scalingbytes"},
         {"not valid", "not valid"}},
        {"e,1,0,H,2,A,1,0x01,B", "e", "ERROR H", 1, 0, 1, 0, 0, {"A", "No name + scalingbytecount"},
         {"not valid", "not valid"}},
        {"e,1,0,H,1", "e", "ERROR H", 1, 0, 0, 0, 0, {"No name + scalingbytecount"}, {"not valid"}},
        {"e,1,0,H,1,A,0", "e", "H", 1, 0, 0, 0, 0, {"A"}, {""}},
        {"e,1,0,H,1,A,-2", "e", "H", 1, 0, 0, 0, 0, {"A"}, {""}},
        {"e,1,0,H,2,A,2,0x01,0x02,B,1,0x14", "e", "H", 1, 0, 7, 0, 0, {"A", "B"}, {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        TDataDescription d(c.entry, &Lists);
        EXPECT_EQ(d.EntryName(), c.name);
        EXPECT_EQ(d.EntryHeading(), c.heading);
        EXPECT_EQ(d.EntryKind(), c.kind);
        EXPECT_EQ(d.EntryId(), c.id);
        EXPECT_EQ(d.TotalBytes(), c.totalBytes);
        EXPECT_EQ(d.HeaderLength(), c.header);
        EXPECT_EQ(d.RecordLength(), c.record);
        EXPECT_EQ(d.RowNames(), c.rowNames);
        EXPECT_EQ(d.RowUnits(), c.units);
        EXPECT_EQ(d.RowValues(), Texts(c.rowNames.size(), "No data"));
        EXPECT_EQ(d.TextLists(), &Lists);
    }
}

TEST_F(DataDescription, FatalFaultsFailTheConstruction) {
    const struct {
        std::string entry;
        std::string message;
    } cases[] = {
        {"e,one,0,H,1,A,1,0x01", "'one' is not a valid integer value"},
        {"e,1,0y,H,1,A,1,0x01", "'0y' is not a valid integer value"},
        {"e,1,0,H,n,A,1,0x01", "'n' is not a valid integer value"},
        {"e,1,0,H,1,A,c,0x01", "'c' is not a valid integer value"},
        {"e,1,0,H,1,A,1,zz", "'zz' is not a valid integer value"},
        {"e,1,0,H,\"#list,1,r\",1,A,1,0x01", "'r' is not a valid integer value"},
        {"e,1,0,H,\"#list,1\",1,A,1,0x01", "List index out of bounds (2)"},
        {"e,1,0,H,\"#countlist\",1,A,1,0x01", "List index out of bounds (1)"},
        {"e,1,0,H,\"#list,1,2\"", "List index out of bounds (5)"},
        {"e,1,0,H,\"#a\",\"#b\"", "List index out of bounds (6)"},
        {"e,1,0,H,,1,A,1,0x01", "Range check error"},
        {"e,1,0,H,\"#a\",,1,A,1,0x01", "Range check error"},
        {"e,1,0,H,1,A,2,0x01,,B", "Range check error"},
        {"e,1,0,H,1,A,1,\"#nrbytes\"", "List index out of bounds (1)"},
        {"e,1,0,H,1,A,1,\"#scaling,unsigned,x\"", "'x' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        try {
            TDataDescription d(c.entry, &Lists);
            ADD_FAILURE() << "no error";
        } catch (const EOrlavexError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST_F(DataDescription, DecodesRecordsAndRows) {
    const std::string shortText = "Definition not correct, data received shorter than description";
    const struct {
        std::string entry;
        TSmallIntArray data;
        Rows rows;
        int32_t totalBytes;
    } cases[] = {
        {"e,1,0,H", Data({1, 2}), {}, 0},
        {"e,1,0,H,1,Speed,7,0x01,0x90,0x06,0x00,0x28,0xA0,0x33", Data({0x64}), {{"Speed"}, {"4000"}, {"rpm"}}, 1},
        {"e,1,0,H,1,Speed,1,0x01", Data({0x64, 0x65}), {{"Speed"}, {"100"}, {""}}, 1},  // extra bytes ignored
        {"e,1,0,H,\"#list,1,2\",2,A,1,0x01,B,1,0x01", Data({0x02, 0x10, 0x01, 0x20, 0x03}),
         {{"Number of items", "1. A", "B", "2. A", "B"}, {"2", "16", "1", "32", "3"}, {"", "", "", "", ""}}, 5},
        {"e,1,0,H,\"#list,0,1\",1,A,1,0x01", Data({1, 2, 3}),
         {{"Number of items", "A", "A", "A"}, {"3", "1", "2", "3"}, {"", "", "", ""}}, 3},
        {"e,1,0,H,\"#list,-4,1\",1,A,1,0x01", Data({7}), {{"Number of items", "A"}, {"1", "7"}, {"", ""}}, -3},
        {"e,1,0,H,\"#list,3,2\",1,A,2,0x01,0x01", Data({1}), {{"Number of items"}, {"0"}, {""}}, 3},
        {"e,1,0,H,\"#list,1,2\",1,A,2,0x01,0x01", Data({9, 1, 2, 3}),
         {{"Number of items", "1. A"}, {"1", "258"}, {"", ""}}, 3},
        {"e,1,0,H,2,A,1,0x02,B,1,0x01", Data({7}), {{"A", "B"}, {shortText, "7"}, {"", ""}}, 3},
        {"e,1,0,H,2,A,1,0x01,B,1,0x01", Data({}), {{"A", "B"}, {shortText, shortText}, {"", ""}}, 2},
        // A faulty entry's error row takes no bytes from the rows before it.
        {"e,1,0,H,2,A,1,0x01,B,2,0x01", Data({5}),
         {{"A", "Not enough scalingbytes"}, {"5", "Description not valid"}, {"", "not valid"}}, 1},
        {"a,1,2", Data({5}), {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        TDataDescription d(c.entry, &Lists);
        const Texts& values = d.Decode(c.data, false);
        EXPECT_EQ(&values, &d.RowValues());
        const Rows rows = RowsOf(d);
        EXPECT_EQ(rows.names, c.rows.names);
        EXPECT_EQ(rows.values, c.rows.values);
        EXPECT_EQ(rows.units, c.rows.units);
        EXPECT_EQ(d.TotalBytes(), c.totalBytes);
        // The same bytes again give the same lists.
        d.Decode(c.data, false);
        EXPECT_EQ(RowsOf(d).values, c.rows.values);
    }
}

TEST_F(DataDescription, AppendDecodesKeptAndNewBytesTogether) {
    TDataDescription d("e,1,0,H,1,A,1,0x02", &Lists);
    d.Decode(Data({0x01}), false);
    EXPECT_EQ(d.RowValues(), Texts{"Definition not correct, data received shorter than description"});
    d.Decode(Data({0x02}), true);
    EXPECT_EQ(d.RowValues(), Texts{"258"});
    d.Decode(Data({0x00, 0x03}), false);
    EXPECT_EQ(d.RowValues(), Texts{"3"});
}

TEST_F(DataDescription, CellsKeepOnlyTheirByteValue) {
    TDataDescription d("e,1,0,H,1,A,1,0x01", &Lists);
    d.Decode(Data({0x1FF}), false);
    EXPECT_EQ(d.RowValues(), Texts{"255"});
}

TEST_F(DataDescription, RowErrorsPassOutOfDecode) {
    TDataDescription d("e,1,0,H,1,A,2,0x01,\"#formula,pi\"", &Lists);
    EXPECT_THROW(d.Decode(Data({1}), false), EConvertError);
}

TEST(TextLists, NamesIgnoreLetterCaseAndKeepTheFirstSpelling) {
    TTextLists lists;
    TTextList& a = lists.FindOrAdd("Gears");
    EXPECT_EQ(&lists.FindOrAdd("GEARS"), &a);
    EXPECT_EQ(lists.Find("gears"), &a);
    EXPECT_EQ(lists.NameAsKept("gEARS"), "Gears");
    lists.FindOrAdd("\xC4pfel");
    EXPECT_NE(lists.Find("\xE4PFEL"), nullptr);  // Latin-1 letters fold too
    lists.FindOrAdd("b");
    lists.FindOrAdd("a");
    EXPECT_EQ(lists.Count(), 4u);
    EXPECT_EQ(lists.Find("c"), nullptr);
    EXPECT_EQ(lists.NameAsKept("c"), "");
    lists.Clear();
    EXPECT_EQ(lists.Count(), 0u);
    EXPECT_EQ(lists.Find("gears"), nullptr);
}

}  // namespace

namespace {

// Numbers beside the value texts, row by row, also in list mode and when data run short.
TEST_F(DataDescription, NumbersStandBesideTheValueTexts) {
    using Numbers = std::vector<std::optional<double>>;
    const struct {
        std::string entry;
        TSmallIntArray data;
        Numbers numbers;
        std::vector<bool> numeric;  // RowIsNumeric per row of the entry
    } cases[] = {
        {"e,1,0,H,2,A,1,0x01,G,3,0xB1,\"#list,gears\"", Data({7, 1}), {7.0, std::nullopt}, {true, false}},
        {"e,1,0,H,2,A,1,0x02,B,1,0x11", Data({0xFF}), {std::nullopt, -1.0}, {true, true}},  // A runs short
        {"e,1,0,H,\"#list,0,1\",1,A,1,0x01", Data({4, 5}), {2.0, 4.0, 5.0}, {true}},
        {"e,1,0,H,2,A,1,0x01,B,2,0x01", Data({5}), {5.0, std::nullopt}, {true, false}},  // faulty row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        TDataDescription d(c.entry, &Lists);
        EXPECT_EQ(d.RowNumbers(), Numbers(d.RowNames().size())) << "before any decode";
        d.Decode(c.data, false);
        EXPECT_EQ(d.RowNumbers(), c.numbers);
        EXPECT_EQ(d.RowNumbers().size(), d.RowValues().size());
        for (size_t i = 0; i < c.numeric.size(); ++i) EXPECT_EQ(d.RowIsNumeric(static_cast<int>(i)), c.numeric[i]) << i;
        EXPECT_FALSE(d.RowIsNumeric(static_cast<int>(c.numeric.size())));
    }
}

}  // namespace
