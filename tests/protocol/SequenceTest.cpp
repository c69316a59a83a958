// Request objects: how blocks are formed from titles and bytes, and how absent items read.
#include <gtest/gtest.h>

#include "line/Sequence.h"
#include "line/Threadlist.h"

namespace {

TSmallIntArray DataOf(const TSequence& s) { return s.Data ? *s.Data : TSmallIntArray{}; }

struct ByteCase {
    int32_t title;
    int16_t b0, b1, b2, b3;
    int32_t wantTitle;
    bool wantData;  // a data array exists
    TSmallIntArray wantBytes;
};

TEST(Sequence, TitleAndFourBytes) {
    const ByteCase cases[] = {
        {5, -1, -1, -1, -1, 5, false, {}},
        {25, 16, 1, 0, -1, 25, true, {16, 1, 0}},
        {1, 16, -1, 16, 0, 1, true, {16}},          // stops at the first absent value
        {1, 300, 1, 2, 3, 1, false, {}},            // first value not a byte: no data
        {1, 255, 0, 256, 7, 1, true, {255, 0}},     // 256 ends the data like -1
        {0, 0, 0, 0, 0, 0, true, {0, 0, 0, 0}},
        {255, 1, 2, 3, 4, 255, true, {1, 2, 3, 4}},
        {256, 1, 2, 3, 4, -1, false, {}},
        {-1, 1, 2, 3, 4, -1, false, {}},
        {-7, -1, -1, -1, -1, -1, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "title " << c.title << " b0 " << c.b0);
        TSequence s(c.title, c.b0, c.b1, c.b2, c.b3);
        EXPECT_EQ(s.Title, c.wantTitle);
        EXPECT_EQ(s.Data != nullptr, c.wantData);
        EXPECT_EQ(DataOf(s), c.wantBytes);
        EXPECT_EQ(s.TimeStamp, 0);
        EXPECT_EQ(s.Description, nullptr);
        EXPECT_EQ(s.Grid, nullptr);
        EXPECT_TRUE(s.Marker.empty());
    }
}

TEST(Sequence, TitleAndArrayKeepsArrayOnlyForValidTitle) {
    const struct {
        int32_t title;
        int32_t wantTitle;
        bool keepsData;
    } cases[] = {{0, 0, true}, {255, 255, true}, {256, -1, false}, {-1, -1, false}, {100000, -1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TSequence s(c.title, std::make_unique<TSmallIntArray>(TSmallIntArray{1, 2}));
        EXPECT_EQ(s.Title, c.wantTitle);
        EXPECT_EQ(s.Data != nullptr, c.keepsData);
    }
    TSequence noData(9, nullptr);
    EXPECT_EQ(noData.Title, 9);
    EXPECT_EQ(noData.Data, nullptr);
}

TEST(SequenceList, Constructors) {
    TSequenceList empty;
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_EQ(empty.Item(0), nullptr);

    TSequenceList withNull{std::unique_ptr<TSequence>()};
    EXPECT_EQ(withNull.Count(), 1);
    EXPECT_EQ(withNull.Item(0), nullptr);

    TSequenceList fromBytes(0x19, 0x10, 0x01, 0xF0);
    ASSERT_EQ(fromBytes.Count(), 1);
    EXPECT_EQ(fromBytes.Item(0)->Title, 0x19);
    EXPECT_EQ(DataOf(*fromBytes.Item(0)), (TSmallIntArray{0x10, 0x01, 0xF0}));
    EXPECT_EQ(fromBytes.Item(-1), nullptr);
    EXPECT_EQ(fromBytes.Item(1), nullptr);

    TSequenceList fromArray(0x2B, std::make_unique<TSmallIntArray>(TSmallIntArray{0, 0, 1}));
    EXPECT_EQ(DataOf(*fromArray.Item(0)), (TSmallIntArray{0, 0, 1}));
}

// Which constructor/kind combinations carry a request list.
TEST(SequenceObject, RequestListOnlyForStartExecuteStop) {
    for (int kind = 0; kind <= 7; ++kind) {
        SCOPED_TRACE(kind);
        const bool carries = kind >= 1 && kind <= 3;
        const auto k = static_cast<uint8_t>(kind);

        TSequenceObject bare(k);
        EXPECT_FALSE(bare.HasRequests());
        EXPECT_EQ(bare.GetKind(), k);

        TSequenceObject fromList(std::make_unique<TSequenceList>(7, -1, -1, -1), k);
        EXPECT_EQ(fromList.HasRequests(), carries);
        EXPECT_EQ(fromList.RequestCount(), carries ? 1 : 0);
        EXPECT_EQ(fromList.RequestTitle(0), carries ? 7 : -1);

        TSequenceObject fromNull(std::unique_ptr<TSequence>(), k);
        EXPECT_EQ(fromNull.HasRequests(), carries);
        EXPECT_EQ(fromNull.RequestCount(), carries ? 1 : 0);
        EXPECT_EQ(fromNull.Request(0), nullptr);
        EXPECT_EQ(fromNull.RequestTitle(0), -1);

        TSequenceObject fromTitle(9, nullptr, k);
        EXPECT_EQ(fromTitle.RequestTitle(0), carries ? 9 : -1);
        EXPECT_EQ(fromTitle.RequestDataCount(0), 0);

        EXPECT_EQ(fromList.ResponseCount(), 0);
        EXPECT_EQ(fromList.Responses, nullptr);
    }
}

TEST(SequenceObject, AbsentItemsReadAsMinusOneAndNull) {
    auto list = std::make_unique<TSequenceList>();
    list->Add(std::make_unique<TSequence>(1, 2, 0, 0x3A, -1));
    list->Add(std::make_unique<TSequence>(5, -1, -1, -1, -1));
    TSequenceObject o(std::move(list), 2);
    EXPECT_EQ(o.RequestCount(), 2);
    EXPECT_EQ(o.RequestDataCount(0), 3);
    for (int i : {-1, 2, 5}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(o.Request(i), nullptr);
        EXPECT_EQ(o.RequestTitle(i), -1);
        EXPECT_EQ(o.RequestData(i), nullptr);
        EXPECT_EQ(o.RequestDataCount(i), 0);
        EXPECT_EQ(o.Response(i), nullptr);
        EXPECT_EQ(o.ResponseTitle(i), -1);
        EXPECT_EQ(o.ResponseDataCount(i), 0);
    }
    EXPECT_EQ(o.RequestData(1), nullptr);  // title 5 without data
    o.SetResponseTimeStamp(0, 99);        // no response: nothing happens

    o.AddResponse(std::make_unique<TSequence>(0xFE, 1, 2, -1, -1));
    EXPECT_EQ(o.ResponseCount(), 1);
    EXPECT_EQ(o.ResponseTitle(0), 0xFE);
    o.SetResponseTimeStamp(0, 1234);
    EXPECT_EQ(o.Response(0)->TimeStamp, 1234);

    TSequenceObject bare(3);
    bare.AddRequest(std::make_unique<TSequence>(6, -1, -1, -1, -1));
    EXPECT_TRUE(bare.HasRequests());
    EXPECT_EQ(bare.RequestTitle(0), 6);
}

TEST(ThreadList, FirstInFirstOutAndClear) {
    TCommThreadList list;
    EXPECT_EQ(ThreadListPopFirst(list), nullptr);
    EXPECT_EQ(ThreadListCount(list), 0);
    for (uint8_t k = 1; k <= 3; ++k) ThreadListAdd(list, std::make_unique<TSequenceObject>(k));
    EXPECT_EQ(ThreadListCount(list), 3);
    auto first = ThreadListPopFirst(list);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetKind(), 1);
    ThreadListClear(list);
    EXPECT_EQ(ThreadListCount(list), 0);
    EXPECT_EQ(ThreadListPopFirst(list), nullptr);
}

}  // namespace
