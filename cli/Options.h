// The session's command line: options and command words into a struct, usage errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Common.h"
#include "cli/Commands.h"
#include "line/Iso9141Thread.h"
#include "protocol/Kwp71Protocol.h"

namespace Cli {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;     // the start or an exchange failed
constexpr int kError = 2;      // usage, port, definition or file error
constexpr int kInterrupted = 130;

class TUsageError : public EOrlavexError {
public:
    using EOrlavexError::EOrlavexError;
};

struct TOptions {
    std::string Port;  // empty: the only USB serial adapter (ChooseSessionPort)
    std::string BaudText = "4800";
    std::string EcuText = "0x10";
    bool BaudGiven = false, EcuGiven = false;
    std::string CplPause = "auto";
    bool CplPauseGiven = false;
    uint8_t SubType = stAuto;
    bool Echo = true;
    bool Dtr = false;
    std::string MaxKb = "5", SyncTimeout = "1500", KbTimeout = "1000", Kb2Delay = "30";
    std::string MaxEcuInt = "150", MaxEcu2Tester = "400";
    std::string DefFile, SimModel;
    std::string BlockText = "16";   // --block: bytes asked per dump block
    bool Verify = false;            // --verify: every dump block read twice
    bool AllowWrite = false;        // --allow-write: commands that change the ECU's memory
    bool Help = false;
};

// Parsed and checked values, read as the window reads its controls.
struct TValues {
    int32_t Baud = 4800;
    uint8_t Ecu = 0x10;
    int32_t MaxKb = 5, SyncTimeout = 1500, KbTimeout = 1000, Kb2Delay = 30;
    int32_t MaxEcuInt = 150, MaxEcu2Tester = 400;
    int32_t CplPause = TIso9141Thread::kPauseAuto;
};

int32_t ReadPause(const std::string& what, const std::string& text);
int32_t ReadNumber(const std::string& what, const std::string& text);
// A data byte or a raw title: two hexadecimal digits, as in the window (ByteStrToInt).
uint8_t ReadByte(const std::string& what, const std::string& text);

// Options come first, then the commands with their arguments. Throws TUsageError.
void ParseArgs(const std::vector<std::string>& args, TOptions& o, std::vector<TCommand>& commands);
// Where word stands as the command after the options (it may also be first); -1 when it does not.
long CommandWordAt(const std::vector<std::string>& args, const std::string& word);

// The timing fields of the options, read as the window reads its controls.
void ReadTimingValues(const TOptions& options, TValues& values);

}  // namespace Cli
