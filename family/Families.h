// The protocol families as one table: a family is a set of settings plus a framing, so
// the engine reads a row instead of branching per family. The KWP71 and KWP81 rows
// describe what protocol/ does today; tests/protocol holds them to it. Qt-free.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

enum class TFamilyId : uint8_t { Kwp71, Kwp81, Kw1281, Kw6 };

// How the address byte goes out at 5 baud: start bit, data bits, (parity), stop bit.
enum class TAddressFormat : uint8_t {
    EightDataBits,           // 8N1
    SevenDataBitsOddParity,  // 7O1: bit 7 of the byte is the parity bit
};

// What follows the keyword before the tester may ask anything.
enum class TAfterKeyword : uint8_t {
    None,
    IdentificationChain,  // the ECU sends blocks on its own, each acknowledged, until its own acknowledge
};

enum class TFraming : uint8_t {
    Complemented,  // length, counter, title, data, 03; every byte but the end complemented
    Checksum,      // length, title, data, 8-bit sum of the bytes before it; no complements
};

struct TFamilyTitle {
    uint8_t Title;
    const char* Meaning;
};

struct TFamilyRow {
    TFamilyId Id;
    const char* Key;  // the command line's and the definition file's name: "kwp71"
    TAddressFormat AddressFormat;
    std::span<const int32_t> BaudRates;  // the usual rates, the first the default
    std::span<const uint8_t> Addresses;  // the usual addresses, the first the default
    // Keyword: the bytes after the sync byte 0x55, a check byte included where there is one.
    int32_t KeyByteCount;  // the most read (KWP71: the "Max nr KB" default)
    std::span<const uint8_t> KeyBytes;  // the key bytes the family sends; empty: any
    int32_t ComplementedKeyByte;        // 1-based: the key byte whose complement the tester sends
    bool KeywordCheckByte;              // the last key byte checks the ones before it (Kw6CheckByte)
    TAfterKeyword AfterKeyword;
    TFraming Framing;
    int32_t MaxData;  // the most data bytes one block carries
    uint8_t Acknowledge, EndOfCommunication, Refused;
    std::span<const TFamilyTitle> Titles;  // requests and answers the family knows
    // Timing defaults, ms: the wake-up's and the blocks'.
    int32_t SyncTimeout, KeyBytesTimeout, KeyByteComplementDelay;
    int32_t MinTester2EcuTime, MaxTester2EcuTime, MinEcu2TesterTime, MaxEcu2TesterTime, MinInterByteTime,
        MaxEcuInterByteTime;
};

// Every family, in the order of TFamilyId.
std::span<const TFamilyRow> FamilyRows();
const TFamilyRow& FamilyRow(TFamilyId id);
// The row of a key ("kw1281"), exact and lower case; null when none has it.
const TFamilyRow* FindFamily(std::string_view key);
// The meaning of a title in the family's table; null when the family does not know it.
const char* FamilyTitleMeaning(const TFamilyRow& row, uint8_t title);

// The byte as it goes out in the family's address format: for 7 data bits with odd
// parity, the low 7 bits with bit 7 set where that makes the count of ones odd.
uint8_t AddressOnLine(const TFamilyRow& row, uint8_t address);
// The odd-parity byte of a 7-bit value: bit 7 set where the low 7 bits hold an even count of ones.
uint8_t WithOddParity(uint8_t value);

// The kw6 keyword's check byte: the sum of the five bytes before it (0x55 and four key
// bytes) modulo 128, with odd parity in bit 7.
uint8_t Kw6CheckByte(std::span<const uint8_t, 5> before);
// Whether six keyword bytes (0x55 first) end in their check byte.
bool Kw6KeywordSound(std::span<const uint8_t> keyword);

// A request block in the family's framing (before any complement), as it goes on the
// line; counter is the block's own counter (KWP71 framing only). Empty when the data do
// not fit one block.
std::vector<uint8_t> FrameBlock(const TFamilyRow& row, uint8_t counter, uint8_t title,
                                std::span<const uint8_t> data);
