// A file the program keeps for itself (its settings) never makes it read without bound:
// one that grew too large, or a pipe in its place, is set aside and the defaults are used.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/FileRead.h"
#include "tests/support/FileSupport.h"

namespace {

enum class TKind { Absent, Small, AtLimit, Large, Folder, Pipe };

struct KeptCase {
    const char* name;
    TKind kind;
    bool setAside;
    const char* says;
};

TEST(KeptFile, OnlyAnOversizedOrEndlessFileIsSetAside) {
    const KeptCase cases[] = {
        {"absent", TKind::Absent, false, ""},
        {"small", TKind::Small, false, ""},
        {"at the limit", TKind::AtLimit, false, ""},
        {"one byte over", TKind::Large, true, " is larger than 64 bytes: set aside as "},
        {"a folder", TKind::Folder, false, ""},
        {"a pipe", TKind::Pipe, true, " is no regular file: set aside as "},
    };
    for (const KeptCase& c : cases) {
        SCOPED_TRACE(c.name);
        TScratchFolder folder;
        const std::string path = folder.File("orlavex.conf");
        switch (c.kind) {
            case TKind::Absent: break;
            case TKind::Small: folder.Write("orlavex.conf", "[General]\nPort=sim\n"); break;
            case TKind::AtLimit: folder.Write("orlavex.conf", std::string(64, 'x')); break;
            case TKind::Large: folder.Write("orlavex.conf", std::string(65, 'x')); break;
            case TKind::Folder: std::filesystem::create_directory(path); break;
            case TKind::Pipe: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
        }
        const std::string line = SetAsideOversizedFile(path, 64, "Kept settings");
        if (!c.setAside) {
            EXPECT_EQ(line, "");
            EXPECT_EQ(std::filesystem::exists(path), c.kind != TKind::Absent);
            continue;
        }
        EXPECT_EQ(line, "Kept settings " + path + c.says + path + ".too-large; the defaults are used");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path + ".too-large")));
    }
}

}  // namespace
