// A fault-code read as rows: what each chain of answers gives, with the names of the
// definition file, and the cells the fault table shows.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "definitions/DataDescription.h"
#include "line/Iso9141Thread.h"
#include "line/Sequence.h"
#include "session/FaultCodes.h"

namespace {

using V = std::vector<int>;

std::unique_ptr<TSequence> Block(int title, const std::optional<V>& bytes = std::nullopt) {
    if (!bytes) return std::make_unique<TSequence>(title, nullptr);
    return std::make_unique<TSequence>(title, std::make_unique<TSmallIntArray>(bytes->begin(), bytes->end()));
}

// A fault-code read: the request, one acknowledge per answer block but the last, the answers.
std::unique_ptr<TSequenceObject> FaultRead(const std::vector<std::pair<int, std::optional<V>>>& answers,
                                           bool failed = false) {
    auto o = std::make_unique<TSequenceObject>(0x07, nullptr, rkExecute);
    for (size_t i = 0; i + 1 < answers.size(); ++i) o->AddRequest(Block(0x09));
    for (const auto& [title, data] : answers) o->AddResponse(Block(title, data));
    o->Failed = failed;
    return o;
}

TEST(FaultCodes, ReadsOfEveryOutcome) {
    const struct {
        const char* Name;
        std::unique_ptr<TSequenceObject> Object;
        bool Answered, Complete, NoneStored;
        std::vector<int> Codes;
        std::string Note;
    } cases[] = {
        {"two blocks, closed", FaultRead({{0xFC, V{0x0C, 0x23, 0x40, 0x35, 0x03, 0x03, 0x41, 0x12, 0x00, 0x01}},
                                          {0xFC, V{0x21, 0x25, 0x58, 0x14, 0x07, 0xAA}}, {0x09, std::nullopt}}),
         true, true, false, {0x0C, 0x03, 0x21}, ""},
        {"none stored", FaultRead({{0xFC, V{0x00}}, {0x09, std::nullopt}}), true, true, true, {}, ""},
        {"refused", FaultRead({{0x0A, std::nullopt}}), false, false, false, {}, "the ECU refused the request"},
        {"no answer", std::make_unique<TSequenceObject>(0x07, nullptr, rkExecute), false, false, false, {}, "no answer"},
        {"chain broke off", FaultRead({{0xFC, V{0x0C, 0x23, 0x40, 0x35, 0x03}}}, true), true, false, false, {0x0C},
         "the answer broke off: there may be more fault codes"},
        {"acknowledge missing", FaultRead({{0xFC, V{0x0C, 0x23, 0x40, 0x35, 0x03}}, {0xFC, V{0x03, 0x41, 0x12, 0x00, 0x01}}}),
         true, false, false, {0x0C, 0x03}, "the answer broke off: there may be more fault codes"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(IsFaultCodeRead(*c.Object)) << c.Name;
        const TFaultCodeRead read = FaultCodesOf(*c.Object);
        EXPECT_EQ(read.Answered, c.Answered) << c.Name;
        EXPECT_EQ(read.Complete, c.Complete) << c.Name;
        EXPECT_EQ(read.NoneStored, c.NoneStored) << c.Name;
        std::vector<int> codes;
        for (const TFaultCodeRow& row : read.Rows) codes.push_back(row.Code);
        EXPECT_EQ(codes, c.Codes) << c.Name;
        EXPECT_EQ(read.Note, c.Note) << c.Name;
    }
    auto ident = std::make_unique<TSequenceObject>(0x00, nullptr, rkExecute);
    EXPECT_FALSE(IsFaultCodeRead(*ident));
}

// Each row carries every field of its five bytes, the entry's name and decoded rows; the
// table's cells show them.
TEST(FaultCodes, RowsCarryTheirBytesAndNames) {
    TTextLists lists;
    TDataDescription coolant("dtc3,7,3,\"Coolant sensor fault\",1,State,1,0x51", &lists);
    TFaultCodeNames names(256);
    names[3] = &coolant;
    EXPECT_EQ(FaultCodeName(&names, 3), "Coolant sensor fault");
    EXPECT_EQ(FaultCodeName(&names, 4), "");
    EXPECT_EQ(FaultCodeName(nullptr, 3), "");
    EXPECT_EQ(FaultCodeName(&names, 300), "");

    const TSmallIntArray data{0x03, 0x62, 0x12, 0x34, 0x0B, 0x0C, 0x23, 0x40, 0x35, 0x03};
    const TFaultCodeBlock block = DecodeFaultCodes(&data, &names);
    ASSERT_EQ(block.Rows.size(), 2u);
    const TFaultCodeRow& named = block.Rows[0];
    EXPECT_EQ(named.Name, "Coolant sensor fault");
    EXPECT_EQ(named.State(), 3);
    EXPECT_EQ(named.Type(), 2);
    EXPECT_EQ(named.Condition1, 0x12);
    EXPECT_EQ(named.Condition2, 0x34);
    EXPECT_EQ(named.Counter, 11);
    ASSERT_EQ(named.Details.size(), 1u);
    EXPECT_EQ(named.Details[0], "State : " + coolant.Decode(TSmallIntArray{0x62}, false).at(0));
    EXPECT_EQ(FaultTableCells(named),
              (std::vector<std::string>{"0x03 (3)", "Coolant sensor fault", "3", "0x02 Short circuit at GND", "11", "0x12",
                                        "0x34", named.Details[0]}));
    EXPECT_EQ(FaultTableCells(block.Rows[1]),
              (std::vector<std::string>{"0x0C (12)", "", "1", "0x03 Short circuit at V batt", "3", "0x40", "0x35", ""}));
    EXPECT_EQ(FaultTableHeader().size(), FaultTableCells(named).size());
}

}  // namespace
