// What a session prints: memo lines and grid rows on stdout, errors on stderr.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/Common.h"
#include "base/ValueGrid.h"

namespace Cli {

void ErrorLine(const std::string& message);

// The debug memo of the command line: every line goes to stdout as it is appended.
class TStdoutMemo : public TDebugMemo {
public:
    void Append(const std::string& line) override { Print(line); }
    void Print(const std::string& latin1);
    // Where the lines go: stdout, or stderr while stdout carries watch's CSV.
    std::FILE* Stream = stdout;
    // A one-line status on stderr that a line printed there must first wipe out.
    bool StatusShown = false;

private:
    std::mutex Mutex;
};

// A value grid that prints one line per row of the description it is filled from.
class TPrintGrid : public TValueGrid {
public:
    TPrintGrid(TStdoutMemo& out, std::string kind) : Out(out), Kind(std::move(kind)) {}
    void Fill(const std::vector<std::string>& names, const std::vector<std::string>& values,
              const std::vector<std::string>& units) override;

private:
    TStdoutMemo& Out;
    std::string Kind;
};

}  // namespace Cli
