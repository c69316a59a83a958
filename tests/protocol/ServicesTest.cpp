// The service requests: titles, data bytes, markers and the order of the dumps.
#include <gtest/gtest.h>

#include <functional>

#include "protocol/Kwp71Protocol.h"

namespace {

TSmallIntArray Bytes(std::initializer_list<int> values) { return TSmallIntArray(values.begin(), values.end()); }

const TSequence& OnlyItem(const std::unique_ptr<TSequenceList>& list) {
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(list->Count(), 1);
    EXPECT_NE(list->Item(0), nullptr);
    return *list->Item(0);
}

TSmallIntArray DataOf(const TSequence& s) { return s.Data ? *s.Data : TSmallIntArray{}; }

struct ServiceCase {
    const char* name;
    std::function<std::unique_ptr<TSequenceList>()> build;
    int32_t title;
    TSmallIntArray data;
};

TEST(Services, SingleRequests) {
    using namespace Kwp71Services;
    const ServiceCase cases[] = {
        {"identification", [] { return Identification(); }, 0x00, {}},
        {"read fault codes", [] { return ReadFaultCodes(); }, 0x07, {}},
        {"clear fault codes", [] { return ClearFaultCodes(); }, 0x05, {}},
        {"typed ram read", [] { return ReadRam(2, 0x003A); }, 0x01, Bytes({0x02, 0x00, 0x3A})},
        {"ram read drops address bits above 15", [] { return ReadRam(0x10, 0x12345); }, 0x01,
         Bytes({0x10, 0x23, 0x45})},
        {"ram read length above 255: no data", [] { return ReadRam(256, 0x003A); }, 0x01, {}},
        {"ram read negative length: no data", [] { return ReadRam(-1, 0x003A); }, 0x01, {}},
        {"snapshot", [] { return ReadSnapshot(2); }, 0x12, Bytes({0x02})},
        {"snapshot out of range", [] { return ReadSnapshot(999); }, 0x12, {}},
        {"login", [] { return Login(0x1234); }, 0x2B, Bytes({0x12, 0x34, 0x00, 0x00, 0x01})},
        {"login keeps 16 bits", [] { return Login(0x71234); }, 0x2B, Bytes({0x12, 0x34, 0x00, 0x00, 0x01})},
        {"adaptation read", [] { return Adaptation(0x21, 0x5B, 0); }, 0x21, Bytes({0x5B, 0x00, 0x00, 0x00, 0x00, 0x01})},
        {"adaptation test", [] { return Adaptation(0x22, 0x01, 0xABCD); }, 0x22,
         Bytes({0x01, 0xAB, 0xCD, 0x00, 0x00, 0x01})},
        {"adaptation save", [] { return Adaptation(0x2A, 0x1FF, 300); }, 0x2A,
         Bytes({0xFF, 0x01, 0x2C, 0x00, 0x00, 0x01})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = c.build();
        const TSequence& item = OnlyItem(list);
        EXPECT_EQ(item.Title, c.title);
        EXPECT_EQ(DataOf(item), c.data);
        if (c.data.empty()) {
            EXPECT_EQ(item.Data, nullptr);
        }
        EXPECT_TRUE(item.Marker.empty());
        EXPECT_EQ(item.Description, nullptr);
        EXPECT_EQ(item.Grid, nullptr);
    }
}

TEST(Services, DumpsInRisingAddressOrder) {
    using namespace Kwp71Services;
    const struct {
        const char* name;
        std::function<std::vector<std::unique_ptr<TSequenceList>>()> build;
        int32_t title;
        size_t count;
    } cases[] = {
        {"ram", [] { return DumpRam(); }, 0x01, 1024},
        {"rom", [] { return DumpRom(); }, 0x03, 16},
        {"eeprom", [] { return DumpEeprom(); }, 0x19, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lists = c.build();
        ASSERT_EQ(lists.size(), c.count);
        for (size_t k = 0; k < lists.size(); ++k) {
            const TSequence& item = OnlyItem(lists[k]);
            const int a = static_cast<int>(k * 0x10);
            ASSERT_EQ(item.Title, c.title);
            ASSERT_EQ(DataOf(item), Bytes({0x10, a >> 8, a & 0xFF})) << "block " << k;
        }
    }
    auto eeprom = DumpEeprom();
    EXPECT_EQ(DataOf(*eeprom.front()->Item(0)), Bytes({0x10, 0x00, 0x00}));
    EXPECT_EQ(DataOf(*eeprom.back()->Item(0)), Bytes({0x10, 0x01, 0xF0}));
    EXPECT_EQ(DataOf(*DumpRam().back()->Item(0)), Bytes({0x10, 0x3F, 0xF0}));
}

TEST(Services, ValueReadsWithoutDescriptionQueueNothing) {
    EXPECT_EQ(Kwp71Services::ReadAdc(nullptr, nullptr), nullptr);
    EXPECT_EQ(Kwp71Services::ReadRamCells(nullptr, nullptr), nullptr);
}

}  // namespace
