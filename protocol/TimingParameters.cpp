#include "protocol/TimingParameters.h"

void ApplyTimingParameters(const TTimingParameters& list, TKwpTiming& timing) {
    const std::pair<const char*, int32_t*> known[] = {
        {"MinTester2EcuTime", &timing.MinTester2EcuTime}, {"MaxTester2EcuTime", &timing.MaxTester2EcuTime},
        {"MinEcu2TesterTime", &timing.MinEcu2TesterTime}, {"MaxEcu2TesterTime", &timing.MaxEcu2TesterTime},
        {"MinInterByteTime", &timing.MinInterByteTime},   {"MaxEcuInterByteTime", &timing.MaxEcuInterByteTime},
    };
    for (const auto& [name, value] : list) {
        for (const auto& [knownName, field] : known) {
            if (name == knownName) *field = value;
        }
    }
}
