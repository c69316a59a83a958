// The timing-parameter rule: a list of (name, milliseconds) pairs read into the protocol's
// timing values. Names match exactly (case and every character count), a later entry
// overrides an earlier one, unknown names are ignored. The thread takes its part as a
// TLineTiming; nobody else reads the names.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "line/Iso9141Thread.h"

using TTimingParameters = std::vector<std::pair<std::string, int32_t>>;

struct TKwpTiming {
    int32_t MinTester2EcuTime = 2;
    int32_t MaxTester2EcuTime = 500;
    int32_t MinEcu2TesterTime = 2;
    int32_t MaxEcu2TesterTime = 400;
    int32_t MinInterByteTime = 2;
    int32_t MaxEcuInterByteTime = 150;

    // The values the line's worker uses.
    TLineTiming Line() const {
        return {MinEcu2TesterTime, MaxEcu2TesterTime, MinInterByteTime, MaxEcuInterByteTime};
    }
};

void ApplyTimingParameters(const TTimingParameters& list, TKwpTiming& timing);
