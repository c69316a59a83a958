// The same start settings typed into the window's fields and given as the command
// line's options, with what both must start with. Plain values, so that the window's
// tests and the command line's tests share them without sharing a layer.
#pragma once

#include <cstdint>
#include <vector>

struct TStartInput {
    const char* Option;  // the command line's option
    const char* Text;    // its value, or null for a flag
};

struct TStartExpected {
    int32_t BaudRate;
    int32_t EcuAddress;
    int32_t SubType;
    bool Echo, Dtr;
    int32_t MaxKeyBytes, SyncTimeout, KeyBytesTimeout, KB2ComplementDelay;
    int32_t MaxEcuInterByteTime, MaxEcu2TesterTime;
    int32_t ComplementPause;  // -1: auto
};

struct TStartCase {
    const char* Name;
    std::vector<TStartInput> Inputs;
    TStartExpected Expected;
};

inline const std::vector<TStartCase>& StartCases() {
    static const std::vector<TStartCase> cases = {
        {"defaults", {}, {4800, 0x10, 0, true, false, 5, 1500, 1000, 30, 150, 400, -1}},
        {"every value changed",
         {{"--baud", "10400"},
          {"--ecu", "0x33"},
          {"--subtype", "kwp81"},
          {"--no-echo", nullptr},
          {"--dtr", nullptr},
          {"--max-kb", "12"},
          {"--sync-timeout", "300"},
          {"--kb-timeout", "40"},
          {"--kb2-delay", "45"},
          {"--max-ecu-int", "20"},
          {"--max-ecu2tester", "1000"},
          {"--cpl-pause", "15"}},
         {10400, 0x33, 2, false, true, 12, 300, 40, 45, 20, 1000, 15}},
        // A hexadecimal rate and the ends of the fields' ranges read the same in both.
        {"number forms",
         {{"--baud", "$2580"}, {"--ecu", "0x7F"}, {"--subtype", "kwp71"}, {"--max-kb", "10"},
          {"--sync-timeout", "99999"}, {"--kb2-delay", "0"}, {"--cpl-pause", "AUTO"}},
         {9600, 0x7F, 1, true, false, 10, 99999, 1000, 0, 150, 400, -1}},
    };
    return cases;
}
