#include "session/StartSettings.h"

#include <algorithm>

#include "base/NumberRule.h"
#include "session/TesterSession.h"

namespace {

using K = TSettingKind;

// The window's fields hold two and five digits.
constexpr int32_t kMostKeyBytesField = 99;
constexpr int32_t kMostMs = 99999;

const TStartSetting kRows[] = {
    {"Port", "Port", "--port", "NAME", K::Text, "", 0, 0,
     "serial port: COM1..COM8 (/dev/ttyS0..7), a device path such as /dev/ttyUSB0, or sim for the built-in ECU "
     "simulator; without it the only USB serial adapter is used, and when there is none or more than one the "
     "session stops (status 2) with the list of ports",
     "", "", "", nullptr},
    {"BaudRate", "Baud", "--baud", "TEXT", K::Number, "baud", 1, 1000000, "baud rate", "", "", "",
     [](TStartSettings& s) -> int32_t& { return s.BaudRate; }},
    {"EcuAddress", "ECU", "--ecu", "TEXT", K::Address, "", 0, 255, "ECU address for the wake-up, low 8 bits used", "",
     "", "", nullptr},
    {"SubType", "Prot SubType", "--subtype", "TYPE", K::SubType, "", 0, 2, "protocol sub-type: auto, kwp71 or kwp81",
     "", "", "", nullptr},
    {"Echo", "Echo after send", "--no-echo", "", K::FlagOff, "", 0, 1, "do not read back the echo of every byte sent",
     "", "", "", nullptr},
    {"Dtr", "Set DTR (+12V)", "--dtr", "", K::Flag, "", 0, 1, "set DTR (+12V), which may power the adapter", "", "",
     "", nullptr},
    {"MaxKeyBytes", "Max nr KB", "--max-kb", "N", K::Timing, "", 0, kMostKeyBytesField,
     "most key bytes read after the sync byte, at most 10 used",
     "Most key bytes read after the sync byte 0x55 (a count).", "; at most 10 are used",
     "ISO 9141-2 has 2 key bytes; KWP71 ECUs send more.",
     [](TStartSettings& s) -> int32_t& { return s.WakeUp.MaxKeyBytes; }},
    {"SyncTimeout", "Max time 55", "--sync-timeout", "MS", K::Timing, "ms", 0, kMostMs,
     "time-out for the sync byte 0x55", "Time-out for the sync byte 0x55 after the address, in ms.", "",
     "ISO 9141-2 W1: 60 to 300 ms.", [](TStartSettings& s) -> int32_t& { return s.WakeUp.SyncTimeout; }},
    {"KeyBytesTimeout", "Max time KB", "--kb-timeout", "MS", K::Timing, "ms", 0, kMostMs, "time-out for the key bytes",
     "Time-out for the key bytes after the sync byte, in ms.", "", "ISO 9141-2 W2: 5 to 20 ms, W3: 0 to 20 ms.",
     [](TStartSettings& s) -> int32_t& { return s.WakeUp.KeyBytesTimeout; }},
    {"KB2ComplementDelay", "KB 2Cpl time", "--kb2-delay", "MS", K::Timing, "ms", 0, kMostMs,
     "pause before the complement of key byte 2", "Pause before the complement of key byte 2 is sent, in ms.", "",
     "ISO 9141-2 W4: 25 to 50 ms.", [](TStartSettings& s) -> int32_t& { return s.WakeUp.KB2ComplementDelay; }},
    {"MaxEcuInterByteTime", "Max Ecu Int", "--max-ecu-int", "MS", K::Timing, "ms", 0, kMostMs, "MaxEcuInterByteTime",
     "MaxEcuInterByteTime: longest gap between two bytes of an ECU block, in ms.", "", "ISO 9141-2 P1: 0 to 20 ms.",
     [](TStartSettings& s) -> int32_t& { return s.Timing.MaxEcuInterByteTime; }},
    {"MaxEcu2TesterTime", "Max Ecu 2 T", "--max-ecu2tester", "MS", K::Timing, "ms", 0, kMostMs,
     "MaxEcu2TesterTime; sets the keep-alive period",
     "MaxEcu2TesterTime: longest wait for the ECU's next byte or answer, in ms; it also sets the keep-alive period.",
     "", "ISO 9141-2 P2: 25 to 50 ms.", [](TStartSettings& s) -> int32_t& { return s.Timing.MaxEcu2TesterTime; }},
    {"ComplementPause", "Cpl pause", "--cpl-pause", "auto|MS", K::Pause, "ms", 0, kMostMs,
     "least pause from an ECU byte to its complement and from the ECU's complement to the next byte sent; auto "
     "starts at 0 and raises it to 10, 20, 30, 50 ms as the ECU repeats bytes",
     "Least pause from an ECU byte to its complement and from the ECU's complement to the next byte sent: auto or ms.",
     " (starts at 0, raised to 10 then 20 ms when the ECU repeats a byte)", "ISO 9141-2 P4: 5 to 20 ms.",
     [](TStartSettings& s) -> int32_t& { return s.ComplementPause; }},
};

const char* const kSubTypeWords[] = {"auto", "kwp71", "kwp81"};

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

std::span<const TStartSetting> StartSettingRows() { return kRows; }

const TStartSetting* FindStartSetting(std::string_view optionOrName) {
    for (const TStartSetting& row : kRows)
        if (optionOrName == row.Option || optionOrName == row.Name) return &row;
    return nullptr;
}

const TStartSetting& StartSetting(std::string_view optionOrName) {
    if (const TStartSetting* row = FindStartSetting(optionOrName)) return *row;
    std::string known;
    for (const TStartSetting& row : kRows) known += (known.empty() ? "" : ", ") + std::string(row.Name);
    throw EOrlavexError("unknown start setting '" + std::string(optionOrName) + "'; known: " + known);
}

std::string SettingText(const TStartSetting& row, const TStartSettings& settings) {
    TStartSettings& s = const_cast<TStartSettings&>(settings);  // Field only reads here
    switch (row.Kind) {
        case K::Text: return settings.Port;
        case K::Number:
        case K::Timing: return std::to_string(row.Field(s));
        case K::Address: return "0x" + HexText(settings.EcuAddress);
        case K::SubType: return settings.SubType < 3 ? kSubTypeWords[settings.SubType] : std::to_string(settings.SubType);
        case K::Pause:
            return settings.ComplementPause == TIso9141Thread::kPauseAuto ? "auto"
                                                                           : std::to_string(settings.ComplementPause);
        case K::Flag:
        case K::FlagOff: break;
    }
    return "";
}

std::string DefaultText(const TStartSetting& row) {
    const TStartSettings defaults;
    return SettingText(row, defaults);
}

void ReadStartSetting(const TStartSetting& row, std::string_view text, TStartSettings& settings) {
    switch (row.Kind) {
        case K::Text: settings.Port = std::string(text); return;
        case K::Flag: settings.Dtr = true; return;
        case K::FlagOff: settings.Echo = false; return;
        case K::Address: settings.EcuAddress = static_cast<uint8_t>(ControlStrToInt(text) & 0xFF); return;
        case K::Pause: settings.ComplementPause = PauseStrToInt(text); return;
        case K::SubType:
            for (uint8_t k = 0; k < 3; ++k) {
                if (text == kSubTypeWords[k]) {
                    settings.SubType = k;
                    return;
                }
            }
            throw EOrlavexError(std::string(row.Option) + " takes auto, kwp71 or kwp81, not '" + std::string(text) + "'");
        case K::Number:
        case K::Timing: {
            const std::string_view number = row.Kind == K::Timing ? Trimmed(text) : text;
            const int32_t value = ControlStrToInt(number);
            if (value < row.Low || value > row.High) {
                std::string range = std::to_string(row.Low) + " to " + std::to_string(row.High);
                if (*row.Unit) range += std::string(" ") + row.Unit;
                throw EOrlavexError("'" + std::string(number) + "' is outside " + range);
            }
            row.Field(settings) = value;
            return;
        }
    }
}

std::string SettingTooltip(const TStartSetting& row) {
    std::string tip = std::string(row.Tip) + "\nDefault " + DefaultText(row) + row.TipNote + ".";
    if (*row.Iso) tip += std::string(" ") + row.Iso;
    return tip;
}

std::string StartOptionsHelp() {
    // As the rest of the help: the option in 21 columns after two blanks, the text
    // wrapped to lines of at most 84 characters.
    constexpr size_t kIndent = 23, kWidth = 84;
    std::string out;
    for (const TStartSetting& row : kRows) {
        std::string head = std::string("  ") + row.Option + (*row.Value ? std::string(" ") + row.Value : "");
        head.resize(std::max(head.size() + 1, kIndent), ' ');
        std::string text = row.Help;
        const std::string defaults = DefaultText(row);
        if (!defaults.empty()) text += " (" + defaults + ")";
        std::string line = head;
        size_t at = 0;
        bool first = true;
        while (at < text.size()) {
            size_t end = text.find(' ', at);
            if (end == std::string::npos) end = text.size();
            const std::string word = text.substr(at, end - at);
            if (!first && line.size() + 1 + word.size() > kWidth) {
                out += line + "\n";
                line = std::string(kIndent, ' ');
                first = true;
            }
            if (!first) line += ' ';
            line += word;
            first = false;
            at = end + 1;
        }
        out += line + "\n";
    }
    return out;
}

void OpenPort(TTesterSession& session, const TStartSettings& settings) {
    session.Open(settings.Port, settings.Dtr);
    session.Port().SetBaudRate(settings.BaudRate);
    session.Thread().SetEchoAfterSend(settings.Echo);
}

bool StartCommunication(TTesterSession& session, const TStartSettings& settings, const TStartOptions& options) {
    // The last protocol goes only once the worker has let go of it.
    TKwp71Protocol* protocol = session.NewProtocol();
    if (protocol == nullptr) return false;
    protocol->SetSubType(settings.SubType);
    protocol->SetWakeUp(settings.WakeUp);
    protocol->SetTiming(settings.Timing);
    session.Thread().SetComplementPauseSetting(settings.ComplementPause);
    session.Port().SetBaudRate(settings.BaudRate);
    if (options.BeforeWakeUp) options.BeforeWakeUp();
    TSmallIntArray received;
    if (!session.Start(settings.EcuAddress, received)) return false;
    if (options.KeyBytes != nullptr) {
        options.KeyBytes->clear();
        for (int16_t b : received) options.KeyBytes->push_back(static_cast<uint8_t>(b & 0xFF));
    }
    TDebugMemo* memo = session.DebugMemo();
    if (options.KeyByteLines && memo != nullptr) {
        memo->Append("KeyBytes, count : " + std::to_string(received.size()));
        for (int16_t b : received) memo->Append(HexText(static_cast<uint32_t>(b) & 0xFFu));
    }
    return true;
}
