// The KWP71 row's usual rate and address are the start settings' defaults and the scan's
// lists, so the family table cannot drift from what a start and a scan do today.
#include <gtest/gtest.h>

#include <vector>

#include "family/Families.h"
#include "session/EcuScan.h"
#include "session/StartSettings.h"

TEST(FamilyDefaults, Kwp71RowIsTheStartAndScanDefaults) {
    const TStartSettings start;
    const TScanPlan scan;
    for (TFamilyId id : {TFamilyId::Kwp71, TFamilyId::Kwp81}) {
        const TFamilyRow& row = FamilyRow(id);
        SCOPED_TRACE(row.Key);
        EXPECT_EQ(row.BaudRates.front(), start.BaudRate);
        EXPECT_EQ(row.Addresses.front(), start.EcuAddress);
        EXPECT_EQ(std::vector<int32_t>(row.BaudRates.begin(), row.BaudRates.end()), scan.BaudRates);
        EXPECT_EQ(std::vector<uint8_t>(row.Addresses.begin(), row.Addresses.end()), scan.Addresses);
        EXPECT_EQ(row.KeyByteCount, start.WakeUp.MaxKeyBytes);
        EXPECT_EQ(row.KeyByteComplementDelay, start.WakeUp.KB2ComplementDelay);
        EXPECT_EQ(row.MaxEcu2TesterTime, start.Timing.MaxEcu2TesterTime);
    }
}
