// The settings a communication starts with, typed, and the one way to start it: the
// window's fields, the command line's options, the scan, the benchmarks and the tests
// all fill a TStartSettings and hand it to OpenPort and StartCommunication. Each
// setting the front ends offer is described once, in StartSettingRows(): its name,
// option, default, range, unit and texts; the window's fields and tooltips, the
// command line's options and help take them from there.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Common.h"
#include "line/Iso9141Thread.h"
#include "protocol/Kwp71Protocol.h"
#include "protocol/TimingParameters.h"

class TTesterSession;

// The protocol families a start can speak; the sub-type is within the family.
enum class TProtocolFamily : uint8_t { Kwp71 };

struct TStartSettings {
    std::string Port;                                   // a name for the device factory
    int32_t BaudRate = 4800;                            // baud, at open and again at start
    uint8_t EcuAddress = 0x10;                          // sent at 5 baud
    TProtocolFamily Family = TProtocolFamily::Kwp71;
    uint8_t SubType = stAuto;                           // KWP71: stAuto, stKwp71, stKwp81
    bool Echo = true;                                   // read back the echo of every byte sent
    bool Dtr = false;                                   // DTR set: may power the adapter
    TKwpWakeUp WakeUp;                                  // key-byte count; waits in ms
    TKwpTiming Timing;                                  // ms
    int32_t ComplementPause = TIso9141Thread::kPauseAuto;  // ms, or kPauseAuto

    bool operator==(const TStartSettings&) const = default;
};

// How a setting's text is read.
enum class TSettingKind : uint8_t {
    Text,     // taken as it stands (the port)
    Number,   // the number rule, nothing around it, within the range
    Timing,   // the number rule, blanks around it ignored, within the range
    Address,  // the number rule, low 8 bits used
    SubType,  // auto, kwp71 or kwp81
    Flag,     // an option without a value that sets it
    FlagOff,  // an option without a value that clears it
    Pause,    // auto or 0 to 99999 ms
};

struct TStartSetting {
    const char* Name;    // as the code names it: "SyncTimeout", "MaxEcu2TesterTime"
    const char* Label;   // the window's label or caption
    const char* Option;  // the command line's option
    const char* Value;   // what the option's value is called in the help: MS, N, TEXT
    TSettingKind Kind;
    const char* Unit;    // "ms", "baud", "" for a count or a choice
    int32_t Low, High;   // the range of Number and Timing
    const char* Help;    // the command line's help; its default is added after it
    const char* Tip;     // the window's tooltip, first line; empty: the window has its own
    const char* TipNote; // follows "Default N" in the tooltip: "; at most 10 are used"
    const char* Iso;     // the ISO 9141-2 range where one applies, for the tooltip and docs
    // The field of a Number, Timing or Pause setting; null for the others.
    int32_t& (*Field)(TStartSettings&);
};

// Every setting, in the order of the command line's help.
std::span<const TStartSetting> StartSettingRows();
// The row of an option ("--max-kb") or a name ("MaxEcu2TesterTime"); null when none has it.
const TStartSetting* FindStartSetting(std::string_view optionOrName);
// As FindStartSetting, but an unknown one is an error that names the known ones.
const TStartSetting& StartSetting(std::string_view optionOrName);

// The default of a setting as a front end shows it ("1500", "0x10", "auto"); empty for
// the port and the flags.
std::string DefaultText(const TStartSetting& row);
// The value a setting has in the settings, as DefaultText writes it.
std::string SettingText(const TStartSetting& row, const TStartSettings& settings);
// Reads text into the setting. A text the number rule refuses throws its EConvertError
// ("'x' is not a valid integer value"); a number outside the range throws EOrlavexError
// "'100000' is outside 0 to 99999 ms". A flag takes no text.
void ReadStartSetting(const TStartSetting& row, std::string_view text, TStartSettings& settings);
// The tooltip of a window field: Tip, then "Default ..." with its note and the ISO range.
std::string SettingTooltip(const TStartSetting& row);
// The option lines of the command line's help, wrapped as the rest of it.
std::string StartOptionsHelp();

// Opens the port with RTS clear and the settings' DTR ("COM Port opened"), then sets the
// rate and the echo; a bad rate finds the port already open.
void OpenPort(TTesterSession& session, const TStartSettings& settings);

struct TStartOptions {
    // "KeyBytes, count : N" and one line per key byte after a good start.
    bool KeyByteLines = true;
    // Filled with the key bytes of a good start.
    std::vector<uint8_t>* KeyBytes = nullptr;
    // Called once the new protocol is in place and set, just before the wake-up.
    std::function<void()> BeforeWakeUp;
};
// Wakes the ECU: a fresh protocol of the family with its sub-type, wake-up and timing
// values, the complement pause, the baud rate, then the start. False when the start was
// refused (communication running, the old protocol still in the worker's hands) or no ECU
// answered; the memo says why. A refused rate throws the port's error.
bool StartCommunication(TTesterSession& session, const TStartSettings& settings, const TStartOptions& options = {});
