// The service requests: titles, data bytes, markers and the order of the dumps.
#include <gtest/gtest.h>

#include <functional>

#include "base/ValueGrid.h"
#include "definitions/DataDescription.h"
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
        {"ram read of 255 bytes at the last address", [] { return ReadRam(255, 0xFFFF); }, 0x01,
         Bytes({0xFF, 0xFF, 0xFF})},
        {"snapshot", [] { return ReadSnapshot(2); }, 0x12, Bytes({0x02})},
        {"login", [] { return Login(0x1234); }, 0x2B, Bytes({0x12, 0x34, 0x00, 0x00, 0x01})},
        {"login code typed signed", [] { return Login(-1); }, 0x2B, Bytes({0xFF, 0xFF, 0x00, 0x00, 0x01})},
        {"adaptation read", [] { return Adaptation(0x21, 0x5B, 0); }, 0x21, Bytes({0x5B, 0x00, 0x00, 0x00, 0x00, 0x01})},
        {"adaptation test", [] { return Adaptation(0x22, 0x01, 0xABCD); }, 0x22,
         Bytes({0x01, 0xAB, 0xCD, 0x00, 0x00, 0x01})},
        {"adaptation save", [] { return Adaptation(0x2A, 0xFF, 300); }, 0x2A,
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

class NullGrid : public TValueGrid {
public:
    void Fill(const std::vector<std::string>&, const std::vector<std::string>&,
              const std::vector<std::string>&) override {}
};

// n rows of 15 hexadecimal bytes each.
std::string WideEntry(const std::string& head, int rows) {
    std::string text = head + "," + std::to_string(rows);
    for (int r = 0; r < rows; ++r) text += ",R" + std::to_string(r) + ",1,0x4F";
    return text;
}

TEST(Services, ValueReadsCarryDescriptionAndGrid) {
    TTextLists lists;
    NullGrid grid;
    const struct {
        const char* name;
        std::string entry;
        bool ram;
        int32_t totalBytes;  // precondition on the description
        TSmallIntArray data;
    } cases[] = {
        {"adc channel 5", "batt,8,5,Battery,1,Volt,1,0x01", false, 1, Bytes({0x05})},
        {"adc channel 255", "a,8,255,A,1,V,1,0x01", false, 1, Bytes({0xFF})},
        {"ram two bytes at 003A", "x,1,0x003A,X,1,R,1,0x02", true, 2, Bytes({0x02, 0x00, 0x3A})},
        {"ram 255 bytes", WideEntry("w,1,0x0100,W", 17), true, 255, Bytes({0xFF, 0x01, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDataDescription description(c.entry, &lists);
        ASSERT_EQ(description.TotalBytes(), c.totalBytes);
        auto list = c.ram ? Kwp71Services::ReadRamCells(&description, &grid)
                          : Kwp71Services::ReadAdc(&description, &grid);
        const TSequence& item = OnlyItem(list);
        EXPECT_EQ(item.Title, c.ram ? 0x01 : 0x08);
        EXPECT_EQ(DataOf(item), c.data);
        EXPECT_EQ(item.Marker, "DataWithDestination");
        EXPECT_EQ(item.Description, &description);
        EXPECT_EQ(item.Grid, &grid);
    }
}

TEST(Services, ValueReadsWithoutDescriptionQueueNothing) {
    EXPECT_EQ(Kwp71Services::ReadAdc(nullptr, nullptr), nullptr);
    EXPECT_EQ(Kwp71Services::ReadRamCells(nullptr, nullptr), nullptr);
}

// A value cut down to its bytes would ask the ECU for something else (a bare block, another
// channel, another address): such a request is refused before anything is queued.
TEST(Services, ValuesThatDoNotFitTheirBytesAreRefused) {
    using namespace Kwp71Services;
    TTextLists lists;
    TDataDescription adc300("a,8,300,A,1,V,1,0x01", &lists);
    TDataDescription ramHighAddress("x,1,0x1FF40,X,1,R,1,0x01", &lists);
    TDataDescription ram270(WideEntry("w,1,0x0100,W", 18), &lists);
    ASSERT_EQ(ram270.TotalBytes(), 270);
    const struct {
        const char* name;
        std::function<std::unique_ptr<TSequenceList>()> build;
        const char* message;
    } cases[] = {
        {"ram read length above 255", [] { return ReadRam(256, 0x003A); }, "RAM byte count 256 is outside 0 to 255"},
        {"ram read negative length", [] { return ReadRam(-1, 0x003A); }, "RAM byte count -1 is outside 0 to 255"},
        {"ram read address above 16 bits", [] { return ReadRam(0x10, 0x12345); },
         "RAM address 74565 is outside 0 to 65535"},
        {"snapshot above 255", [] { return ReadSnapshot(999); }, "snapshot number 999 is outside 0 to 255"},
        {"adaptation channel above 255", [] { return Adaptation(0x2A, 0x1FF, 300); },
         "adaptation channel 511 is outside 0 to 255"},
        {"adaptation value above 16 bits", [] { return Adaptation(0x2A, 0x5B, 0x10000); },
         "adaptation value 65536 is outside -32768 to 65535"},
        {"adaptation value below a signed 16 bits", [] { return Adaptation(0x21, 0x5B, -32769); },
         "adaptation value -32769 is outside -32768 to 65535"},
        {"login code above 16 bits", [] { return Login(0x71234); }, "login code 463412 is outside -32768 to 65535"},
        {"adc channel above 255", [&] { return ReadAdc(&adc300, nullptr); }, "ADC channel 300 is outside 0 to 255"},
        {"ram cells above 255 bytes", [&] { return ReadRamCells(&ram270, nullptr); },
         "RAM byte count 270 is outside 0 to 255"},
        {"ram cells address above 16 bits", [&] { return ReadRamCells(&ramHighAddress, nullptr); },
         "RAM address 130880 is outside 0 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.build();
            ADD_FAILURE() << "not refused";
        } catch (const ERequestRefused& e) {
            EXPECT_EQ(std::string(e.what()), std::string(c.message) + "; nothing sent");
        }
    }
}

}  // namespace
