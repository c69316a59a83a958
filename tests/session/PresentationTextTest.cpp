// Memo texts of finished requests: request lines, response lines, fault codes,
// whole objects, and draining a queue of them.
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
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
using Bytes = std::optional<std::vector<int>>;  // nullopt: the block has no data

std::unique_ptr<TSmallIntArray> Data(const Bytes& bytes) {
    if (!bytes) return nullptr;
    auto data = std::make_unique<TSmallIntArray>();
    for (int b : *bytes) data->push_back(static_cast<int16_t>(b));
    return data;
}

std::unique_ptr<TSequence> Block(int title, const Bytes& bytes = std::nullopt) {
    return std::make_unique<TSequence>(title, Data(bytes));
}


struct RequestCase {
    int Title;
    Bytes Data;
    Lines Expected;
};

TEST(PresentationText, RequestLinesByTitle) {
    const RequestCase cases[] = {
        {-1, std::nullopt, {"", "ID after 5baud init: "}},
        {0x00, std::nullopt, {"", "Read identification :"}},
        {0x01, std::vector<int>{0x10, 0x00, 0x3A}, {"", "Read RAM : 10 00 3A "}},
        {0x01, std::nullopt, {"", "Read RAM : empty"}},
        {0x01, std::vector<int>{}, {"", "Read RAM : empty"}},
        {0x05, std::nullopt, {"", "Clear diagnostic faultcodes :"}},
        {0x06, std::nullopt, {"", "Stop connection to ECU :"}},
        {0x07, std::nullopt, {"", "Read diagnostic faultcodes :"}},
        {0x08, std::vector<int>{0x05}, {"", "Read ADC channel 0x05 :"}},
        {0x08, std::vector<int>{0xC3, 0x01}, {"", "Read ADC channel 0xC3 :"}},
        {0x08, std::nullopt, {"", "Read ADC channel  :"}},
        {0x09, std::nullopt, {}},
        {0x02, std::nullopt, {"", "Request: 0x02"}},
        {0x03, std::vector<int>{0x10, 0x00, 0x00}, {"", "Request: 0x03"}},
        {0x04, std::nullopt, {"", "Request: 0x04"}},
        {0x0A, std::nullopt, {"", "Request: 0x0A"}},
        {0x12, std::vector<int>{0x02}, {"", "Request: 0x12"}},
        {0x19, std::vector<int>{0x10, 0x01, 0xF0}, {"", "Request: 0x19"}},
        {0x2B, std::vector<int>{0x12, 0x34, 0, 0, 1}, {"", "Request: 0x2B"}},
        {0xFF, std::nullopt, {"", "Request: 0xFF"}},
    };
    for (const RequestCase& c : cases) {
        auto data = Data(c.Data);
        EXPECT_EQ(RequestLines(c.Title, data.get()), c.Expected) << "request title " << c.Title;
    }
}

struct ResponseCase {
    int RequestTitle;
    int ResponseTitle;
    Bytes Data;
    Lines Expected;
};

TEST(PresentationText, ResponseLinesByTitle) {
    using V = std::vector<int>;
    const ResponseCase cases[] = {
        {0x00, -1, std::nullopt, {"no data received"}},
        {0x09, -1, std::nullopt, {"no data received"}},
        {0x06, -1, std::nullopt, {"OK, no response received"}},
        {0x09, 0x09, std::nullopt, {}},
        {0x05, 0x09, std::nullopt, {"OK"}},
        {0x2B, 0x09, V{0x01}, {"OK"}},
        {0x09, 0x0A, std::nullopt, {"ERROR"}},
        {0x05, 0x0A, V{0x33}, {"ERROR"}},
        {0x19, 0xEF, V{0x01, 0xAB}, {"EEPROM  section  : 01 AB "}},
        {0x19, 0xEF, std::nullopt, {"EEPROM  section  : empty"}},
        {0x00, 0xF6, V{0x41, 0x00, 0x42}, {"ID : AB , BA"}},
        {0x00, 0xF6, V{0x00}, {"ID :  , "}},
        {-1, 0xF6, std::nullopt, {"ID : empty , "}},
        {-1, 0xF6, V{0xE9, 0x31}, {"ID : \xE9" "1 , 1\xE9"}},  // Latin-1 bytes pass as they are
        {0x08, 0xFB, V{0x01, 0x23}, {"Value : 0x123"}},
        {0x08, 0xFB, V{0x00, 0x05}, {"Value : 0x05"}},
        {0x08, 0xFB, V{0xFF, 0xFF}, {"Value : 0xFFFF"}},
        {0x08, 0xFB, V{0x12, 0x34, 0x56}, {"Value : 0x1234"}},
        {0x08, 0xFB, V{0x07}, {"Value : no data"}},
        {0x08, 0xFB, std::nullopt, {"Value : no data"}},
        {0x03, 0xFD, V{0xDE, 0xAD}, {"ROM : DE AD "}},
        {0x03, 0xFD, std::nullopt, {"ROM : empty"}},
        {0x01, 0xFE, V{0x00}, {"RAM : 00 "}},
        {0x01, 0xFE, std::nullopt, {"RAM : empty"}},
        {0x12, 0xE7, V{0x01, 0x02}, {"New Data, ServiceID : E7", "01", "02"}},
        {0x00, 0x00, std::nullopt, {"New Data, ServiceID : 00"}},
        {0x00, 0xF4, V{0x0A}, {"New Data, ServiceID : F4", "0A"}},
        {0x07, 0xFC, V{0x00}, {"Bytes received: 00", "No faultcodes"}},
    };
    for (const ResponseCase& c : cases) {
        auto data = Data(c.Data);
        EXPECT_EQ(ResponseLines(c.RequestTitle, c.ResponseTitle, data.get()), c.Expected)
            << "request " << c.RequestTitle << ", response " << c.ResponseTitle;
    }
}

TEST(PresentationText, FaultCodeGroups) {
    using V = std::vector<int>;
    const struct {
        Bytes Data;
        Lines Expected;
    } cases[] = {
        {std::nullopt, {"Bytes received:"}},
        {V{0x00}, {"Bytes received: 00", "No faultcodes"}},
        {V{0x03}, {"Bytes received: 03"}},
        {V{0x00, 0x00}, {"Bytes received: 00 00"}},
        // seven bytes: one group, the last two shown only as received
        {V{0x1A, 0x62, 0x10, 0x20, 0x03, 0xAA, 0xBB},
         {"Bytes received: 1A 62 10 20 03 AA BB", "DTC: 0x1A = 26", "  state : 3",
          "  type : 0x02 Short circuit at GND", "  condition1 : 0x10", "  condition2 : 0x20",
          "  counter : 0x03"}},
        {V{0x05, 0x00, 0x00, 0x00, 0x01},
         {"Bytes received: 05 00 00 00 01", "DTC: 0x05 = 5", "  state : 0", "  type : 0x00 unknown",
          "  condition1 : 0x00", "  condition2 : 0x00", "  counter : 0x01"}},
        // two groups: top state with type 9, then the highest type number
        {V{0x0C, 0xE9, 0x01, 0x02, 0x7F, 0xFF, 0x1F, 0xFE, 0x00, 0x10},
         {"Bytes received: 0C E9 01 02 7F FF 1F FE 00 10", "DTC: 0x0C = 12", "  state : 7",
          "  type : 0x09 Plausibility", "  condition1 : 0x01", "  condition2 : 0x02", "  counter : 0x7F",
          "DTC: 0xFF = 255", "  state : 0", "  type : 0x1F unknown", "  condition1 : 0xFE",
          "  condition2 : 0x00", "  counter : 0x10"}},
    };
    for (const auto& c : cases) {
        auto data = Data(c.Data);
        EXPECT_EQ(FaultCodeLines(data.get()), c.Expected);
        EXPECT_EQ(ResponseLines(0x07, 0xFC, data.get()), c.Expected);
    }
}

// Codes with a fault-code entry get its heading and decoded rows after their own lines;
// a code without one keeps its lines as they were.
TEST(PresentationText, FaultCodesNamedByTheirEntries) {
    TTextLists lists;
    TDataDescription coolant("dtc3,7,3,\"Coolant sensor fault\",1,State,1,0x51", &lists);
    TDataDescription plain("dtc9,7,9,\"Throttle fault\"", &lists);
    TFaultCodeNames names(256);
    names[3] = &coolant;
    names[9] = &plain;
    using V = std::vector<int>;
    const struct {
        V Data;
        Lines Expected;
    } cases[] = {
        {V{0x03, 0x41, 0x10, 0x20, 0x02},
         {"Bytes received: 03 41 10 20 02", "DTC: 0x03 = 3 Coolant sensor fault", "  state : 2",
          "  type : 0x01 Open circuit", "  condition1 : 0x10", "  condition2 : 0x20", "  counter : 0x02",
          "  State : " + coolant.Decode(TSmallIntArray{0x41}, false).at(0)}},
        {V{0x09, 0x00, 0x00, 0x00, 0x01},
         {"Bytes received: 09 00 00 00 01", "DTC: 0x09 = 9 Throttle fault", "  state : 0", "  type : 0x00 unknown",
          "  condition1 : 0x00", "  condition2 : 0x00", "  counter : 0x01"}},
        {V{0x04, 0x00, 0x00, 0x00, 0x01},
         {"Bytes received: 04 00 00 00 01", "DTC: 0x04 = 4", "  state : 0", "  type : 0x00 unknown",
          "  condition1 : 0x00", "  condition2 : 0x00", "  counter : 0x01"}},
    };
    for (const auto& c : cases) {
        TSmallIntArray data(c.Data.begin(), c.Data.end());
        EXPECT_EQ(FaultCodeLines(&data, &names), c.Expected);
        EXPECT_EQ(ResponseLines(0x07, 0xFC, &data, false, &names), c.Expected);
    }
}

TEST(PresentationText, FaultTypeTexts) {
    const char* named[] = {"unknown",
                           "Open circuit",
                           "Short circuit at GND",
                           "Short circuit at V batt",
                           "Open/Short circuit at GND",
                           "Open/Short circuit at V batt",
                           "Too low value",
                           "Too high value",
                           "Constant value",
                           "Plausibility"};
    for (int bits = 0; bits < 32; ++bits) {
        EXPECT_EQ(FaultTypeText(bits), bits < 10 ? named[bits] : "unknown") << bits;
    }
}

// Whole objects, pair by pair.
struct ObjectCase {
    const char* Name;
    std::unique_ptr<TSequenceObject> (*Build)();
    Lines Expected;
};

std::unique_ptr<TSequenceObject> StartObject() { return std::make_unique<TSequenceObject>(rkStart); }

std::unique_ptr<TSequenceObject> StopObject() {
    auto o = std::make_unique<TSequenceObject>(rkStop);
    o->AddRequest(Block(0x06));
    return o;
}

// The ECU did not take the end block: the protocol marked the stop as failed.
std::unique_ptr<TSequenceObject> StopNotTaken() {
    auto o = StopObject();
    o->Failed = true;
    return o;
}

std::unique_ptr<TSequenceObject> KeepAliveAcknowledged() {
    auto o = std::make_unique<TSequenceObject>(0x09, nullptr, rkExecute);
    o->AddResponse(Block(0x09));
    return o;
}

std::unique_ptr<TSequenceObject> KeepAliveRefused() {
    auto o = std::make_unique<TSequenceObject>(0x09, nullptr, rkExecute);
    o->AddResponse(Block(0x0A));
    return o;
}

std::unique_ptr<TSequenceObject> IdentAfterWakeUp() {
    auto o = std::make_unique<TSequenceObject>(std::unique_ptr<TSequence>(), rkExecute);
    o->AddRequest(Block(0x09));
    o->AddRequest(Block(0x09));
    o->AddResponse(Block(0xF6, std::vector<int>{0x41, 0x42}));
    o->AddResponse(Block(0xF6, std::vector<int>{0x43}));
    o->AddResponse(Block(0x09));
    return o;
}

std::unique_ptr<TSequenceObject> ThreeRequestsOneResponse() {
    auto o = std::make_unique<TSequenceObject>(0x00, nullptr, rkExecute);
    o->AddRequest(Block(0x09));
    o->AddRequest(Block(0x06));
    o->AddResponse(Block(0xF6, std::vector<int>{0x5A}));
    return o;
}

std::unique_ptr<TSequenceObject> FaultsChain() {
    auto o = std::make_unique<TSequenceObject>(0x07, nullptr, rkExecute);
    o->AddRequest(Block(0x09));
    o->AddResponse(Block(0xFC, std::vector<int>{0x00}));
    o->AddResponse(Block(0x09));
    return o;
}

TEST(PresentationText, WholeObjects) {
    const ObjectCase cases[] = {
        {"finished start", StartObject, {}},
        {"stop", StopObject, {"", "Stop connection to ECU :", "OK, no response received"}},
        {"stop not taken", StopNotTaken, {"", "Stop connection to ECU :", "ERROR, end of communication not confirmed"}},
        {"keep-alive acknowledged", KeepAliveAcknowledged, {}},
        {"keep-alive refused", KeepAliveRefused, {"ERROR"}},
        {"identification after wake-up", IdentAfterWakeUp,
         {"", "ID after 5baud init: ", "ID : AB , BA", "ID : C , C"}},
        {"three requests, one response", ThreeRequestsOneResponse,
         {"", "Read identification :", "ID : Z , Z", "no data received", "", "Stop connection to ECU :",
          "OK, no response received"}},
        {"fault codes with closing acknowledge", FaultsChain,
         {"", "Read diagnostic faultcodes :", "Bytes received: 00", "No faultcodes"}},
    };
    for (const ObjectCase& c : cases) {
        TRecordingMemo memo;
        PresentObject(*c.Build(), memo);
        EXPECT_EQ(memo.Lines(), c.Expected) << c.Name;
    }
}

// Draining: a source of finished objects that counts how many were destroyed.
class TCountedObject : public TSequenceObject {
public:
    TCountedObject(int title, int* destroyed) : TSequenceObject(title, nullptr, rkExecute), Destroyed(destroyed) {}
    ~TCountedObject() override { ++*Destroyed; }
    int* Destroyed;
};

struct QueueFixture {
    std::deque<std::unique_ptr<TSequenceObject>> Queue;
    TResultSource Take = [this]() -> std::unique_ptr<TSequenceObject> {
        if (Queue.empty()) return nullptr;
        auto o = std::move(Queue.front());
        Queue.pop_front();
        return o;
    };
};

TEST(PresentationDrain, OlderObjectFirstAndEveryObjectDestroyed) {
    int destroyed = 0;
    QueueFixture q;
    q.Queue.push_back(std::make_unique<TCountedObject>(0x05, &destroyed));
    q.Queue.back()->AddResponse(Block(0x09));
    q.Queue.push_back(std::make_unique<TCountedObject>(0x07, &destroyed));
    q.Queue.back()->AddResponse(Block(0xFC, std::vector<int>{0x00}));
    TRecordingMemo memo;
    std::vector<int> presented;
    PresentFrom(q.Take, memo, [&](const TSequenceObject& o) { presented.push_back(o.RequestTitle(0)); });
    EXPECT_EQ(memo.Lines(), (Lines{"", "Clear diagnostic faultcodes :", "OK", "", "Read diagnostic faultcodes :",
                                 "Bytes received: 00", "No faultcodes"}));
    EXPECT_EQ(presented, (std::vector<int>{0x05, 0x07}));
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(q.Queue.empty());
}

}  // namespace
