// The session's command line: options and command words into a struct, usage errors.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/Common.h"
#include "cli/Commands.h"
#include "line/Iso9141Thread.h"
#include "protocol/Kwp71Protocol.h"
#include "session/StartSettings.h"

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
    // The start settings' options as given ("--max-kb" -> "7"; a flag -> ""); every other
    // setting keeps its default or a definition file's preset.
    std::map<std::string, std::string, std::less<>> Given;
    std::string DefFile, SimModel;
    std::string BlockText = "16";   // --block: bytes asked per dump block
    bool Verify = false;            // --verify: every dump block read twice
    bool AllowWrite = false;        // --allow-write: commands that change the ECU's memory
    bool Help = false;
};

// A definition file's preset of a setting (#baudrate, #ECUaddress, #cplpause): used when
// its option is not given; What names it in an error.
struct TPreset {
    std::string Option, What, Text;
};

int32_t ReadPause(const std::string& what, const std::string& text);
int32_t ReadNumber(const std::string& what, const std::string& text);
// A data byte or a raw title: two hexadecimal digits, as in the window (ByteStrToInt).
uint8_t ReadByte(const std::string& what, const std::string& text);

// Options come first, then the commands with their arguments. Throws TUsageError.
void ParseArgs(const std::vector<std::string>& args, TOptions& o, std::vector<TCommand>& commands);
// Where word stands as the command after the options (it may also be first); -1 when it does not.
long CommandWordAt(const std::vector<std::string>& args, const std::string& word);

// The start settings of the options over the presets, read as the window reads its
// controls. Throws TUsageError naming the option.
TStartSettings ReadStartSettings(const TOptions& options, const std::vector<TPreset>& presets = {});

}  // namespace Cli
