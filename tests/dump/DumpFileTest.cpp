// Writing a dump file with its backup beside it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dump/DumpFile.h"
#include "base/Common.h"

namespace fs = std::filesystem;

namespace {

using Blob = std::vector<uint8_t>;

void WriteFile(const fs::path& p, const Blob& content) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

Blob ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Blob(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A fresh folder for the dumps and another one as the current folder, so a backup
// that lands in the current folder shows.
class DumpFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = fs::temp_directory_path() /
               ("orlavex-dump-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Root);
        Dir = Root / "dumps";
        Cwd = Root / "cwd";
        fs::create_directories(Dir);
        fs::create_directories(Cwd);
        OldCwd = fs::current_path();
        fs::current_path(Cwd);
    }
    void TearDown() override {
        fs::current_path(OldCwd);
        fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(Root);
    }
    fs::path Root, Dir, Cwd, OldCwd;
};

TEST(DumpBackupName, BesideTheFileWithItsStem) {
    const struct {
        const char* Path;
        const char* Backup;
    } cases[] = {
        {"/dumps/ecu.bin", "/dumps/ecu.BAK"},
        {"dump", "dump.BAK"},
        {"ecu.bin", "ecu.BAK"},
        {"sub/dir/rom.v1.bin", "sub/dir/rom.v1.BAK"},
        {"/dumps/ecu.BAK", "/dumps/ecu.BAK"},
    };
    for (const auto& c : cases) EXPECT_EQ(DumpBackupPath(c.Path), c.Backup) << c.Path;
}

TEST_F(DumpFileTest, WritesAndKeepsTheReplacedFileBesideIt) {
    const struct {
        const char* Name;
        const char* BackupName;
        bool Existing;
        bool OlderBackup;
        Blob Data;
    } cases[] = {
        {"new.bin", "new.BAK", false, false, {1, 2, 3}},
        {"ecu.bin", "ecu.BAK", true, false, {0x10, 0x00, 0x3A}},
        {"again.bin", "again.BAK", true, true, {0xFF}},
        {"dump", "dump.BAK", true, false, {0x55, 0xAA}},
        {"empty.bin", "empty.BAK", true, false, {}},
    };
    const Blob oldContent{9, 8, 7, 6};
    const Blob olderBackup{0xBB};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::path file = Dir / c.Name;
        fs::path backup = Dir / c.BackupName;
        if (c.Existing) WriteFile(file, oldContent);
        if (c.OlderBackup) WriteFile(backup, olderBackup);
        SaveDumpFile(file.string(), c.Data);
        EXPECT_EQ(ReadFile(file), c.Data);
        if (c.Existing) {
            EXPECT_EQ(ReadFile(backup), oldContent);
        } else {
            EXPECT_FALSE(fs::exists(backup));
        }
        EXPECT_TRUE(fs::is_empty(Cwd)) << "nothing lands in the current folder";
    }
}

TEST_F(DumpFileTest, RelativeNameKeepsItsBackupInTheSameFolder) {
    fs::current_path(Dir);
    WriteFile(Dir / "ecu.bin", {1});
    SaveDumpFile("ecu.bin", {2});
    EXPECT_EQ(ReadFile(Dir / "ecu.bin"), Blob{2});
    EXPECT_EQ(ReadFile(Dir / "ecu.BAK"), Blob{1});
}

TEST_F(DumpFileTest, NoBackupPossibleLeavesTheFileAsItWas) {
    const Blob original{1, 2, 3, 4};
    const struct {
        const char* Name;
        void (*Prepare)(const fs::path& dir);
    } cases[] = {
        // a folder stands where the backup would go
        {"ecu.bin", [](const fs::path& dir) { fs::create_directories(dir / "ecu.BAK" / "inside"); }},
        // the file is itself named like its backup
        {"ecu.BAK", [](const fs::path&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::path file = Dir / c.Name;
        WriteFile(file, original);
        c.Prepare(Dir);
        try {
            SaveDumpFile(file.string(), {0xEE});
            ADD_FAILURE() << "no error reported";
        } catch (const EOrlavexError& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
        EXPECT_EQ(ReadFile(file), original);
        fs::remove_all(Dir);
        fs::create_directories(Dir);
    }
}

TEST_F(DumpFileTest, UnwritableFolderIsReportedAndTheOriginalKept) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
    const Blob original{5, 6};
    WriteFile(Dir / "ecu.bin", original);
    fs::permissions(Dir, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    EXPECT_THROW(SaveDumpFile((Dir / "ecu.bin").string(), {1}), EOrlavexError);
    EXPECT_THROW(SaveDumpFile((Dir / "new.bin").string(), {1}), EOrlavexError);
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(ReadFile(Dir / "ecu.bin"), original);
    EXPECT_FALSE(fs::exists(Dir / "ecu.BAK"));
    EXPECT_FALSE(fs::exists(Dir / "new.bin"));
}

TEST_F(DumpFileTest, FailuresToCreateAreReportedWithThePath) {
    const fs::path paths[] = {Dir / "missing" / "ecu.bin", Dir, Dir / ""};
    for (const fs::path& p : paths) {
        try {
            SaveDumpFile(p.string(), {1});
            ADD_FAILURE() << "no error for " << p;
        } catch (const EOrlavexError& e) {
            EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(fs::is_directory(Dir));
    EXPECT_THROW(SaveDumpFile("", {1}), EOrlavexError);
}

TEST_F(DumpFileTest, WriteFailureAfterAShortWriteIsReported) {
    // A file size limit makes the kernel take part of the data, then refuse the rest.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    fs::path file = Dir / "big.bin";
    WriteFile(file, {1, 2});  // small enough for the limit
    std::string message;
    try {
        SaveDumpFile(file.string(), Blob(4096, 0x42));
    } catch (const EOrlavexError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(message.find("Cannot write " + file.string()), std::string::npos) << message;
    EXPECT_NE(message.find("big.BAK"), std::string::npos) << "says where the old file went: " << message;
    EXPECT_EQ(ReadFile(Dir / "big.BAK"), (Blob{1, 2}));
    EXPECT_EQ(fs::file_size(file), 1000u);
}

TEST_F(DumpFileTest, LargeDumpIsWrittenWhole) {
    Blob data(0x4000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    SaveDumpFile((Dir / "ram.bin").string(), data);
    EXPECT_EQ(ReadFile(Dir / "ram.bin"), data);
}

}  // namespace
