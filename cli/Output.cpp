#include "cli/Output.h"

#include <cstdio>

#include "base/Latin1.h"

namespace Cli {

void ErrorLine(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "orlavex-cli: %s\n", message.c_str());
}

void TStdoutMemo::Print(const std::string& latin1) {
    std::lock_guard<std::mutex> lock(Mutex);
    std::string text = Latin1ToUtf8(latin1);
    text += '\n';
    if (StatusShown && Stream == stderr) {
        std::fputs("\r\033[K", stderr);
        StatusShown = false;
    }
    std::fwrite(text.data(), 1, text.size(), Stream);
    std::fflush(Stream);
}

void TPrintGrid::Fill(const std::vector<std::string>& names, const std::vector<std::string>& values,
                      const std::vector<std::string>& units) {
    for (size_t r = 0; r < names.size(); ++r) {
        const std::string value = r < values.size() ? values[r] : std::string();
        const std::string unit = r < units.size() ? units[r] : std::string();
        Out.Print("grid\t" + Kind + "\t" + names[r] + "\t" + value + "\t" + unit);
    }
}

}  // namespace Cli
