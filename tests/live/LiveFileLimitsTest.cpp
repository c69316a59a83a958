// The files live data reads back (a CSV log, a selection file), against what is no such
// file: each is refused with a message that names it, and none is read without end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "live/CsvRead.h"
#include "live/LiveSelection.h"
#include "tests/support/FileSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(LiveFiles, AFileThatIsNoSuchFileIsRefusedByName) {
    TScratchFolder scratch("orlavex-livefiles");
    const struct {
        const char* Name;
        std::function<void(const std::string&)> Read;
        uint64_t Limit;
        const char* LimitText;
    } kinds[] = {
        {"CSV log", [](const std::string& p) { ReadCsvLog(p); }, MaxCsvLogBytes, "256 MiB"},
        {"selection file", [](const std::string& p) { ReadSelectionFile(p); }, 1u << 20, "1 MiB"},
    };
    const std::string folder = scratch.File("folder");
    fs::create_directories(folder);
    for (const auto& k : kinds) {
        const std::string big = scratch.Write("big", "");
        fs::resize_file(big, k.Limit + 1);  // sparse: found by its size, not read
        const std::string closed = scratch.Write("closed", "time_s\n");
        fs::permissions(closed, fs::perms::none);
        std::vector<std::pair<std::string, std::string>> inputs{
            {scratch.File("missing"), ""},
            {folder, ": it is a folder"},
            {big, std::string(": it is larger than ") + k.LimitText},
            {"/dev/zero", std::string(": it is no regular file and gives more than ") + k.LimitText},
            {"/proc/self/mem", ": Input/output error"},  // opens, then every read fails
        };
        if (::geteuid() != 0) inputs.push_back({closed, ""});
        for (const auto& [path, says] : inputs) {
            SCOPED_TRACE(std::string(k.Name) + " " + path);
            try {
                k.Read(path);
                ADD_FAILURE() << "read";
            } catch (const EOrlavexError& e) {
                EXPECT_EQ("cannot read " + path + says, std::string(e.what()));
            }
        }
    }
}

}  // namespace
