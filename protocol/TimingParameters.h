// The protocol's wake-up and timing values, typed, in ms. The front ends hand them over
// whole (TKwp71Protocol::SetWakeUp, SetTiming). The older named list stays for callers
// that have one: names match exactly (case and every character count), a later entry
// overrides an earlier one, unknown names are ignored. The thread takes its part as a
// TLineTiming.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "line/Iso9141Thread.h"

using TTimingParameters = std::vector<std::pair<std::string, int32_t>>;

// The 5-baud wake-up: how many key bytes are read (at most 10 are used) and its waits.
struct TKwpWakeUp {
    int32_t MaxKeyBytes = 5;
    int32_t SyncTimeout = 1500;
    int32_t KeyBytesTimeout = 1000;
    int32_t KB2ComplementDelay = 30;

    bool operator==(const TKwpWakeUp&) const = default;
};

struct TKwpTiming {
    int32_t MinTester2EcuTime = 2;
    int32_t MaxTester2EcuTime = 500;
    int32_t MinEcu2TesterTime = 2;
    int32_t MaxEcu2TesterTime = 400;
    int32_t MinInterByteTime = 2;
    int32_t MaxEcuInterByteTime = 150;

    bool operator==(const TKwpTiming&) const = default;

    // The values the line's worker uses.
    TLineTiming Line() const {
        return {MinEcu2TesterTime, MaxEcu2TesterTime, MinInterByteTime, MaxEcuInterByteTime};
    }
};

void ApplyTimingParameters(const TTimingParameters& list, TKwpTiming& timing);
