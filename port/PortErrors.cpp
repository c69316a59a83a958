#include "port/PortErrors.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/Common.h"
#include "base/FileRead.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

std::string ReadLink(const std::string& path) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group g {};
    group* found = nullptr;
    if (::getgrgid_r(gid, &g, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->gr_name;
    return std::to_string(gid);
}

bool InGroup(gid_t gid) {
    if (::getegid() == gid) return true;
    int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    n = ::getgroups(n, groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

std::string Permission(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "permission denied on " + path;
    const std::string group = GroupName(st.st_gid);
    if (InGroup(st.st_gid)) {
        return "permission denied on " + path + " although this program runs in its group " + group +
               "; check the device's rights (ls -l " + path + ")";
    }
    return "permission denied: " + path + " belongs to the group " + group +
           "; join it with 'sudo usermod -aG " + group + " $USER' and log in again";
}

}  // namespace

std::string PortHolder(const std::string& devicePath, const std::string& procRoot) {
    const std::string target = RealPath(devicePath);
    DIR* proc = ::opendir(procRoot.c_str());
    if (proc == nullptr) return {};
    std::string holder;
    while (dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string fdDir = procRoot + "/" + pid + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (fds == nullptr) continue;
        bool found = false;
        while (dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            if (ReadLink(fdDir + "/" + fd->d_name) == target) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
        if (!found) continue;
        std::string name;
        try {
            name = ReadBoundedFile(procRoot + "/" + pid + "/comm", 256, "cannot read");
        } catch (const EOrlavexError&) {
        }
        name = name.substr(0, name.find('\n'));
        holder = (name.empty() ? std::string("a program") : name) + " (pid " + pid + ")";
        break;
    }
    ::closedir(proc);
    return holder;
}

std::string ExplainPortError(const std::string& devicePath, int err, const std::string& procRoot) {
    switch (err) {
    case EACCES:
    case EPERM: return Permission(devicePath);
    case EBUSY: {
        const std::string holder = PortHolder(devicePath, procRoot);
        if (!holder.empty()) return devicePath + " is held by another program: " + holder;
        return devicePath + " is held by another program (it was opened for exclusive use)";
    }
    case ENOENT:
        return devicePath + " does not exist: is the adapter plugged in? 'orlavex-cli ports' lists the ports found";
    case EIO:
    case ENXIO:
    case ENODEV:
        if (!Exists(devicePath)) return "the device was unplugged (" + devicePath + " is gone)";
        return devicePath + " does not answer: was the adapter unplugged?";
    case ENOTTY: return devicePath + " is not a serial port";
    default: return {};
    }
}

bool IsDeviceGoneError(int err) { return err == EIO || err == ENXIO || err == ENODEV; }
