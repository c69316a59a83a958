// The KWP71 and KWP81 rows of the family table hold what the block layer does, so that
// the table cannot drift from today's behaviour: wake-up and timing defaults, the
// framing of every block, the most data, the titles the services send, the acknowledge.
#include <gtest/gtest.h>

#include <vector>

#include "family/Families.h"
#include "protocol/Kwp71Protocol.h"

namespace {

struct RowCase {
    TFamilyId family;
    uint8_t subType;
    int maxData;
};

const RowCase kRows[] = {
    {TFamilyId::Kwp71, stKwp71, TKwp71Protocol::MaxDataKwp71},
    {TFamilyId::Kwp81, stKwp81, TKwp71Protocol::MaxDataKwp81},
};

TEST(FamilyRows, WakeUpAndTimingDefaultsAreTheProtocols) {
    const TKwpWakeUp wakeUp;
    const TKwpTiming timing;
    for (const RowCase& c : kRows) {
        const TFamilyRow& row = FamilyRow(c.family);
        SCOPED_TRACE(row.Key);
        TKwp71Protocol p(nullptr, nullptr);
        p.SetSubType(c.subType);
        EXPECT_EQ(row.AddressFormat, TAddressFormat::EightDataBits);
        EXPECT_EQ(row.KeyByteCount, wakeUp.MaxKeyBytes);
        EXPECT_EQ(row.KeyByteCount, p.GetMaxKeyBytes());
        EXPECT_TRUE(row.KeyBytes.empty());  // any key bytes are taken
        EXPECT_EQ(row.ComplementedKeyByte, 2);
        EXPECT_FALSE(row.KeywordCheckByte);
        EXPECT_EQ(row.SyncTimeout, p.GetSyncTimeout());
        EXPECT_EQ(row.KeyBytesTimeout, p.GetKeyBytesTimeout());
        EXPECT_EQ(row.KeyByteComplementDelay, p.GetKB2ComplementDelay());
        EXPECT_EQ(row.MinTester2EcuTime, timing.MinTester2EcuTime);
        EXPECT_EQ(row.MaxTester2EcuTime, timing.MaxTester2EcuTime);
        EXPECT_EQ(row.MinEcu2TesterTime, timing.MinEcu2TesterTime);
        EXPECT_EQ(row.MaxEcu2TesterTime, timing.MaxEcu2TesterTime);
        EXPECT_EQ(row.MinInterByteTime, timing.MinInterByteTime);
        EXPECT_EQ(row.MaxEcuInterByteTime, timing.MaxEcuInterByteTime);
        EXPECT_EQ(row.MaxData, c.maxData);
        EXPECT_EQ(row.Framing == TFraming::Checksum, p.UsesChecksumFraming());
    }
}

std::unique_ptr<TSequenceObject> OneItem(int32_t title, const std::vector<uint8_t>& data) {
    auto array = data.empty() ? nullptr : std::make_unique<TSmallIntArray>(data.begin(), data.end());
    return std::make_unique<TSequenceObject>(title, std::move(array), rkExecute);
}

TEST(FamilyRows, FrameBlockIsTheProtocolsBuildBlock) {
    struct Block {
        uint8_t counter, title;
        std::vector<uint8_t> data;
    };
    const Block blocks[] = {
        {5, 0x01, {0x10, 0x12, 0x34}}, {0x07, 0x09, {}}, {0xFF, 0x09, {}}, {0, 0xFF, {0xFF, 0xFF}},
        {0x40, 0x2B, {0x12, 0x34, 0x00, 0x00, 0x01}},
    };
    for (const RowCase& c : kRows) {
        const TFamilyRow& row = FamilyRow(c.family);
        for (const Block& b : blocks) {
            SCOPED_TRACE(std::string(row.Key) + " title " + std::to_string(b.title));
            TKwp71Protocol p(nullptr, nullptr);
            p.SetSubType(c.subType);
            p.SetBlockCounter(b.counter);
            auto request = OneItem(b.title, b.data);
            TSmallIntArray wire;
            ASSERT_TRUE(p.BuildBlock(request.get(), wire, 0));
            // The protocol counts the block it sends one on from the last one seen.
            const std::vector<uint8_t> framed = FrameBlock(row, static_cast<uint8_t>(b.counter + 1), b.title, b.data);
            EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.end()), framed);
            // An answer framed the family's way is a sound block to the protocol.
            EXPECT_EQ(p.BlockFault(TSmallIntArray(framed.begin(), framed.end())), "");
        }
        // The most data one block carries, and one more, alike in both.
        for (int count : {c.maxData, c.maxData + 1}) {
            SCOPED_TRACE(std::string(row.Key) + " data " + std::to_string(count));
            TKwp71Protocol p(nullptr, nullptr);
            p.SetSubType(c.subType);
            const std::vector<uint8_t> data(static_cast<size_t>(count), 0x55);
            auto request = OneItem(0x02, data);
            TSmallIntArray wire;
            const bool built = p.BuildBlock(request.get(), wire, 0);
            const std::vector<uint8_t> framed = FrameBlock(row, 1, 0x02, data);
            EXPECT_EQ(built, !framed.empty());
            EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.end()), framed);
        }
    }
}

TEST(FamilyRows, TitlesTheServicesSendAndTheAcknowledgeAreInTheTable) {
    for (const RowCase& c : kRows) {
        const TFamilyRow& row = FamilyRow(c.family);
        SCOPED_TRACE(row.Key);
        for (uint8_t title : {Kwp71Services::kReadRam, Kwp71Services::kWriteRam, Kwp71Services::kReadRom,
                              Kwp71Services::kActuator, Kwp71Services::kParamRead, Kwp71Services::kParamRecord,
                              Kwp71Services::kReadEeprom, Kwp71Services::kWriteEeprom}) {
            EXPECT_NE(FamilyTitleMeaning(row, title), nullptr) << int(title);
        }
        std::vector<std::unique_ptr<TSequenceList>> lists;
        lists.push_back(Kwp71Services::Identification());
        lists.push_back(Kwp71Services::ReadFaultCodes());
        lists.push_back(Kwp71Services::ClearFaultCodes());
        lists.push_back(Kwp71Services::ReadSnapshot(1));
        lists.push_back(Kwp71Services::Login(1));
        for (uint8_t title : {0x21, 0x22, 0x2A}) lists.push_back(Kwp71Services::Adaptation(title, 1, 1));
        for (const auto& list : lists) {
            ASSERT_NE(list, nullptr);
            for (const auto& item : list->Items) {
                EXPECT_NE(FamilyTitleMeaning(row, static_cast<uint8_t>(item->Title)), nullptr) << item->Title;
            }
        }
        // After an answer that announces more, the protocol asks for it with the family's acknowledge.
        TKwp71Protocol p(nullptr, nullptr);
        p.SetSubType(c.subType);
        for (uint8_t announcing : {0xF4, 0xF6, 0xFC}) {
            EXPECT_NE(FamilyTitleMeaning(row, announcing), nullptr) << int(announcing);
            TSequenceObject request(rkExecute);
            const std::vector<uint8_t> block = FrameBlock(row, 1, announcing, std::vector<uint8_t>{0x41});
            ASSERT_TRUE(p.ParseBlock(&request, TSmallIntArray(block.begin(), block.end())));
            ASSERT_EQ(request.RequestCount(), 1);
            EXPECT_EQ(request.Request(0)->Title, row.Acknowledge);
        }
        EXPECT_EQ(row.AfterKeyword, TAfterKeyword::IdentificationChain);
    }
}

}  // namespace
