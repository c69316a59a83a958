// The grid step: marked pairs are decoded with their description into their grid.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/Presentation.h"
#include "definitions/DataDescription.h"
#include "line/Iso9141Thread.h"
#include "line/Sequence.h"
#include "tests/support/MemoSupport.h"

namespace {

using Lines = std::vector<std::string>;

std::unique_ptr<TSmallIntArray> Data(const std::vector<int>& bytes) {
    auto data = std::make_unique<TSmallIntArray>();
    for (int b : bytes) data->push_back(static_cast<int16_t>(b));
    return data;
}


class TRecordingGrid : public TValueGrid {
public:
    void Fill(const std::vector<std::string>& names, const std::vector<std::string>& values,
              const std::vector<std::string>& units) override {
        ++Fills;
        Names = names;
        Values = values;
        Units = units;
    }
    int Fills = 0;
    Lines Names, Values, Units;
};

// One unsigned byte times 40, unit rpm.
const char* const kSpeedEntry = "rpm,1,0x0040,\"Engine speed\",1,Speed,7,0x01,0x90,0x06,0x00,0x28,0xA0,0x33";

struct GridCase {
    const char* Name;
    std::string Marker;
    bool WithDescription;
    bool WithGrid;
    int RequestTitle;   // 0x01 RAM read, 0x08 ADC read
    int ResponseTitle;  // -1: no response item
    std::optional<std::vector<int>> ResponseData;
    bool Filled;
    bool Decoded;
};

// Only the answer title the read expects, with data, is decoded; any other answer, or none,
// fills the rows with "no valid answer" so that no older reading stays shown as this one.
TEST(PresentationGrid, GridStepByMarkerDescriptionAndAnswerTitle) {
    const std::string marked = "DataWithDestination";
    const GridCase cases[] = {
        {"marked RAM answer", marked, true, true, 0x01, 0xFE, std::vector<int>{0x32}, true, true},
        {"marked ADC answer", marked, true, true, 0x08, 0xFB, std::vector<int>{0x32}, true, true},
        {"RAM read refused with data", marked, true, true, 0x01, 0x0A, std::vector<int>{0x32}, true, false},
        {"RAM read answered with a value title", marked, true, true, 0x01, 0xFB, std::vector<int>{0x32}, true, false},
        {"ADC read answered with a RAM title", marked, true, true, 0x08, 0xFE, std::vector<int>{0x32}, true, false},
        {"ADC read answered with an identification", marked, true, true, 0x08, 0xF6, std::vector<int>{0x32}, true,
         false},
        {"acknowledge without data", marked, true, true, 0x01, 0x09, std::nullopt, true, false},
        {"RAM answer with empty data", marked, true, true, 0x01, 0xFE, std::vector<int>{}, true, false},
        {"no answer", marked, true, true, 0x01, -1, std::nullopt, true, false},
        {"marker differs in case", "datawithdestination", true, true, 0x01, 0xFE, std::vector<int>{0x32}, false,
         false},
        {"no marker", "", true, true, 0x01, 0xFE, std::vector<int>{0x32}, false, false},
        {"no description", marked, false, true, 0x01, 0xFE, std::vector<int>{0x32}, false, false},
        {"no description, no answer", marked, false, true, 0x01, -1, std::nullopt, false, false},
        {"no grid", marked, true, false, 0x01, 0xFE, std::vector<int>{0x32}, false, true},
        {"no grid, refused", marked, true, false, 0x01, 0x0A, std::vector<int>{0x32}, false, false},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTextLists lists;
        TDataDescription description(kSpeedEntry, &lists);
        TRecordingGrid grid;
        TSequenceObject object(c.RequestTitle, Data({0x01, 0x00, 0x40}), rkExecute);
        TSequence* request = object.Request(0);
        request->Marker = c.Marker;
        request->Description = c.WithDescription ? &description : nullptr;
        request->Grid = c.WithGrid ? &grid : nullptr;
        if (c.ResponseTitle >= 0) {
            object.AddResponse(std::make_unique<TSequence>(
                c.ResponseTitle, c.ResponseData ? Data(*c.ResponseData) : nullptr));
        }
        TRecordingMemo memo;
        PresentObject(object, memo);

        EXPECT_EQ(description.RowValues(), c.Decoded ? Lines{"2000"} : Lines{"No data"});
        ASSERT_EQ(grid.Fills, c.Filled ? 1 : 0);
        if (c.Filled) {
            EXPECT_EQ(grid.Names, Lines{"Speed"});
            EXPECT_EQ(grid.Values, c.Decoded ? Lines{"2000"} : Lines{"no valid answer"});
            EXPECT_EQ(grid.Units, c.Decoded ? description.RowUnits() : Lines{""});
        }
    }
}

// An answer with more data bytes than its read asked for is not this read's answer: its
// memo line, its grid rows and the raw answer line show no value, and the object says so.
TEST(PresentationGrid, AnAnswerLongerThanAskedShowsNoValue) {
    const struct {
        const char* Name;
        int RequestTitle;
        std::vector<int> RequestData;
        int ResponseTitle;
        std::vector<int> ResponseData;
        std::string ValueLine;  // the memo's answer line
        bool TooLong;
    } cases[] = {
        {"RAM, 8 bytes for 6", 0x01, {0x06, 0x00, 0x40}, 0xFE, {1, 2, 3, 4, 5, 6, 7, 8},
         "RAM : ERROR 8 bytes where 6 were asked; not shown", true},
        {"RAM, 6 bytes for 6", 0x01, {0x06, 0x00, 0x40}, 0xFE, {0x32, 2, 3, 4, 5, 6}, "RAM : 32 02 03 04 05 06 ", false},
        {"RAM, 5 bytes for 6", 0x01, {0x06, 0x00, 0x40}, 0xFE, {0x32, 2, 3, 4, 5}, "RAM : 32 02 03 04 05 ", false},
        {"ADC, 3 bytes", 0x08, {0x05}, 0xFB, {0x12, 0x03, 0x44}, "Value : ERROR 3 bytes where 2 were asked; not shown",
         true},
        {"ADC, 2 bytes", 0x08, {0x05}, 0xFB, {0x32, 0x03}, "Value : 0x3203", false},
        {"ROM, 5 bytes for 4", 0x03, {0x04, 0x00, 0x00}, 0xFD, {1, 2, 3, 4, 5},
         "ROM : ERROR 5 bytes where 4 were asked; not shown", true},
        {"EEPROM, 3 bytes for 2", 0x19, {0x02, 0x00, 0x20}, 0xEF, {1, 2, 3},
         "EEPROM  section  : ERROR 3 bytes where 2 were asked; not shown", true},
        {"RAM read refused with data", 0x01, {0x01, 0x00, 0x40}, 0x0A, {1, 2, 3}, "ERROR", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTextLists lists;
        TDataDescription description(kSpeedEntry, &lists);
        TRecordingGrid grid;
        TSequenceObject object(c.RequestTitle, Data(c.RequestData), rkExecute);
        object.Request(0)->Marker = "DataWithDestination";
        object.Request(0)->Description = &description;
        object.Request(0)->Grid = &grid;
        object.AddResponse(std::make_unique<TSequence>(c.ResponseTitle, Data(c.ResponseData)));
        TRecordingMemo memo;
        PresentObject(object, memo);

        ASSERT_EQ(memo.Lines().size(), 3u);
        EXPECT_EQ(memo.Lines()[2], c.ValueLine);
        EXPECT_EQ(HasTooLongAnswer(object), c.TooLong);
        EXPECT_EQ(CheckAnswer(object, 0).TooLong, c.TooLong);
        ASSERT_EQ(grid.Fills, 1);
        if (c.TooLong) {
            EXPECT_EQ(grid.Values, Lines{kTooLongAnswer});
            EXPECT_EQ(description.RowValues(), Lines{"No data"});
            const std::string answer = AnswerLines(object).at(0);
            EXPECT_EQ(answer.substr(answer.find(':')), c.ValueLine.substr(c.ValueLine.find(':')));
        } else {
            EXPECT_NE(grid.Values, Lines{kTooLongAnswer});
        }
    }
}

TEST(PresentationGrid, EachAnswerIsDecodedAloneNotBehindTheLastOne) {
    // List mode: records of two bytes; a decode behind the kept bytes would count more items.
    TTextLists lists;
    TDataDescription description("faults,1,0x0060,\"Fault memory\",\"#list,0,2\",2,Code,1,0x51,Count,1,0x01",
                                 &lists);
    TRecordingGrid grid;
    for (int round = 0; round < 2; ++round) {
        TSequenceObject object(0x01, Data({0x02, 0x00, 0x60}), rkExecute);
        object.Request(0)->Marker = "DataWithDestination";
        object.Request(0)->Description = &description;
        object.Request(0)->Grid = &grid;
        object.AddResponse(std::make_unique<TSequence>(0xFE, Data({0x12, 0x03})));
        TRecordingMemo memo;
        PresentObject(object, memo);
        ASSERT_FALSE(grid.Values.empty());
        EXPECT_EQ(grid.Names.front(), "Number of items");
        EXPECT_EQ(grid.Values.front(), "1") << "round " << round;
    }
    EXPECT_EQ(grid.Fills, 2);
}

// A counted object, so a test sees which objects were destroyed.
class TCountedObject : public TSequenceObject {
public:
    TCountedObject(int title, int* destroyed) : TSequenceObject(title, nullptr, rkExecute), Destroyed(destroyed) {}
    ~TCountedObject() override { ++*Destroyed; }
    int* Destroyed;
};

TEST(PresentationGrid, DecodingErrorPassesOutAndTheQueueIsPresentedNextTime) {
    TTextLists lists;
    TDataDescription bad("bad,8,7,Bad,1,Volt,1,\"#scaling,unsigned,1,x*abc\"", &lists);
    TRecordingGrid grid;
    int destroyed = 0;
    std::deque<std::unique_ptr<TSequenceObject>> queue;
    auto adc = std::make_unique<TCountedObject>(0x08, &destroyed);
    adc->Request(0)->Data = Data({0x07});
    adc->Request(0)->Marker = "DataWithDestination";
    adc->Request(0)->Description = &bad;
    adc->Request(0)->Grid = &grid;
    adc->AddRequest(std::make_unique<TSequence>(0x09, nullptr));
    adc->AddResponse(std::make_unique<TSequence>(0xFB, Data({0x21})));
    adc->AddResponse(std::make_unique<TSequence>(0x09, nullptr));
    queue.push_back(std::move(adc));
    queue.push_back(std::make_unique<TCountedObject>(0x05, &destroyed));
    queue.back()->AddResponse(std::make_unique<TSequence>(0x09, nullptr));
    TResultSource take = [&queue]() -> std::unique_ptr<TSequenceObject> {
        if (queue.empty()) return nullptr;
        auto o = std::move(queue.front());
        queue.pop_front();
        return o;
    };
    std::vector<int> presented;
    auto onPresented = [&](const TSequenceObject& o) { presented.push_back(o.RequestTitle(0)); };

    TRecordingMemo memo;
    EXPECT_THROW(PresentFrom(take, memo, onPresented), EOrlavexError);
    // The lines before the error stay; the failing object is gone; the next one waits.
    EXPECT_EQ(memo.Lines(), (Lines{"", "Read ADC channel 0x07 :", "Value : no data"}));
    EXPECT_EQ(grid.Fills, 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(presented, std::vector<int>{0x08});
    ASSERT_EQ(queue.size(), 1u);

    memo.Clear();
    PresentFrom(take, memo, onPresented);
    EXPECT_EQ(memo.Lines(), (Lines{"", "Clear diagnostic faultcodes :", "OK"}));
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(presented, (std::vector<int>{0x08, 0x05}));
}

}  // namespace
