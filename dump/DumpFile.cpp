#include "dump/DumpFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/Common.h"

namespace {

std::string Reason(int err) { return std::strerror(err); }

[[noreturn]] void Fail(const std::string& message) { throw EOrlavexError(message); }

}  // namespace

std::string DumpBackupPath(const std::string& path) {
    std::filesystem::path p(path);
    std::filesystem::path backup = p.parent_path() / (p.stem().string() + ".BAK");
    return backup.string();
}

void CheckDumpFileWritable(const std::string& path) {
    if (path.empty()) Fail("Cannot create the dump file: no file name given");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail("Cannot create " + path + ": " + Reason(EISDIR));
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    if (::stat(folder.c_str(), &st) != 0) {
        const int err = errno;
        Fail("Cannot create " + path + ": " + Reason(err));
    }
    if (!S_ISDIR(st.st_mode)) Fail("Cannot create " + path + ": " + Reason(ENOTDIR));
    // The file and its backup are made by renaming and creating in the folder.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        const int err = errno;
        Fail("Cannot create " + path + ": " + Reason(err));
    }
}

void SaveDumpFile(const std::string& path, const std::vector<uint8_t>& data) {
    if (path.empty()) Fail("Cannot create the dump file: no file name given");
    const std::string backup = DumpBackupPath(path);
    std::string kept;  // tells where the old content went when the new file fails

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) Fail("Cannot create " + path + ": " + Reason(EISDIR));
        if (backup == path) {
            Fail("Cannot back up " + path + ": the backup would have the same name; " + path +
                 " was not overwritten");
        }
        if (std::rename(path.c_str(), backup.c_str()) != 0) {
            int err = errno;
            Fail("Cannot back up " + path + " as " + backup + ": " + Reason(err) + "; " + path +
                 " was not overwritten");
        }
        kept = "; the previous file is kept as " + backup;
    } else if (errno != ENOENT) {
        int err = errno;
        Fail("Cannot create " + path + ": " + Reason(err));
    }

    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno;
        Fail("Cannot create " + path + ": " + Reason(err) + kept);
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            Fail("Cannot write " + path + ": " + Reason(err) + kept);
        }
        if (n == 0) {
            ::close(fd);
            Fail("Cannot write " + path + ": " + Reason(ENOSPC) + kept);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        int err = errno;
        Fail("Cannot write " + path + ": " + Reason(err) + kept);
    }
}
