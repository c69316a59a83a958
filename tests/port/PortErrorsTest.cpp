// Port errors name the port and say what to do: permission, a holder, a missing or
// unplugged device. Scratch files and a made-up process list stand in for devices.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

#include "port/PortErrors.h"
#include "port/Serialcomm.h"
#include "tests/support/DeviceSupport.h"
#include "tests/support/FileSupport.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string GroupOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    group* g = ::getgrgid(st.st_gid);
    return g ? g->gr_name : std::to_string(st.st_gid);
}

}  // namespace

TEST(PortErrors, EachSystemErrorIsExplainedWithThePort) {
    TScratchFolder dir;
    const std::string present = dir.Write("ttyFAKE0", "");
    const std::string gone = dir.File("ttyFAKE1");
    struct TCase {
        std::string Path;
        int Err;
        std::vector<std::string> Parts;  // all in the explanation; none: no explanation
    };
    const std::vector<TCase> cases = {
        {gone, ENOENT, {gone + " does not exist", "plugged in", "orlavex-cli ports"}},
        {gone, EIO, {"the device was unplugged", gone + " is gone"}},
        {gone, ENODEV, {"the device was unplugged"}},
        {present, EIO, {present + " does not answer", "unplugged"}},
        {present, ENOTTY, {present + " is not a serial port"}},
        {present, EBUSY, {present + " is held by another program", "exclusive use"}},
        {present, EINVAL, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path + " errno " + std::to_string(c.Err));
        const std::string text = ExplainPortError(c.Path, c.Err);
        if (c.Parts.empty()) {
            EXPECT_EQ(text, "");
        }
        for (const std::string& part : c.Parts) EXPECT_TRUE(Has(text, part)) << text;
    }
}

TEST(PortErrors, PermissionDeniedNamesTheOwningGroupAndHowToJoinIt) {
    TScratchFolder dir;
    const std::string mine = dir.Write("ttyMINE", "");
    // A device of a group this program is in: joining it would not help.
    const std::string inGroup = ExplainPortError(mine, EACCES);
    EXPECT_TRUE(Has(inGroup, "runs in its group " + GroupOf(mine))) << inGroup;

    // A group this program is not in (changing it needs root).
    const std::string foreign = dir.Write("ttyFOREIGN", "");
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another group needs root";
    gid_t other = 0;
    for (gid_t g = 1; g < 60000 && other == 0; ++g) {
        if (::getgrgid(g) == nullptr || g == ::getegid()) continue;
        std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
        const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
        if (std::find(groups.begin(), groups.begin() + std::max(n, 0), g) == groups.begin() + std::max(n, 0)) other = g;
    }
    ASSERT_NE(other, 0u);
    ASSERT_EQ(::chown(foreign.c_str(), static_cast<uid_t>(-1), other), 0);
    const std::string group = GroupOf(foreign);
    for (int err : {EACCES, EPERM}) {
        const std::string text = ExplainPortError(foreign, err);
        EXPECT_TRUE(Has(text, foreign + " belongs to the group " + group)) << text;
        EXPECT_TRUE(Has(text, "sudo usermod -aG " + group + " $USER")) << text;
        EXPECT_TRUE(Has(text, "log in again")) << text;
    }
}

TEST(PortErrors, TheHolderOfABusyPortIsNamed) {
    TScratchFolder dir;
    const std::string device = dir.Write("ttyHELD", "");
    // A made-up process list: process 4711 holds the device on descriptor 5.
    const std::string proc = dir.File("proc");
    ASSERT_EQ(::mkdir(proc.c_str(), 0755), 0);
    for (const char* sub : {"/12", "/12/fd", "/4711", "/4711/fd", "/self"}) ASSERT_EQ(::mkdir((proc + sub).c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/dev/null", (proc + "/12/fd/0").c_str()), 0);
    ASSERT_EQ(::symlink(device.c_str(), (proc + "/4711/fd/5").c_str()), 0);
    dir.Write("proc/4711/comm", "modem-prober\n");
    EXPECT_EQ(PortHolder(device, proc), "modem-prober (pid 4711)");
    EXPECT_TRUE(Has(ExplainPortError(device, EBUSY, proc), "held by another program: modem-prober (pid 4711)"));
    EXPECT_EQ(PortHolder(dir.Write("ttyFREE", ""), proc), "");

    // The real process list: this test program holds a descriptor on it.
    const int fd = ::open(device.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(Has(PortHolder(device), "(pid " + std::to_string(::getpid()) + ")"));
    ::close(fd);
}

TEST(PortErrors, ThePortsErrorsNameThePortAndKeepTheirCodes) {
    TScratchFolder dir;
    const std::string missing = dir.File("ttyNONE");
    TCommPort port;
    port.SetPortName(missing);
    try {
        port.Open();
        FAIL() << "opened a missing device";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, ceOpen);
        EXPECT_EQ(e.SystemError, static_cast<uint32_t>(ENOENT));
        EXPECT_EQ(e.Port, missing);
        const std::string text = e.what();
        EXPECT_TRUE(Has(text, "Serial port error 8: cannot open the port on " + missing + " (")) << text;
        EXPECT_TRUE(Has(text, "does not exist")) << text;
    }

    // An adapter pulled out while open: closing cannot restore its settings.
    auto journal = std::make_shared<TFakeDevice::TJournal>();
    TCommPort pulled(FakeFactory(journal));
    pulled.SetPortName(missing);
    pulled.Open();
    journal->FailWith["RestoreSettings"] = EIO;
    try {
        pulled.Close();
        FAIL() << "closed without an error";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, ceSetState);
        EXPECT_TRUE(Has(e.what(), "the device was unplugged")) << e.what();
    }
    EXPECT_FALSE(pulled.IsOpen());

    // A COM name shows the device it stands for; a step without a system error names the port.
    TCommPort com;
    com.SetPortName("COM9");
    try {
        com.Purge();
        FAIL();
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Code, cePortNotOpen);
        EXPECT_STREQ(e.what(), "Serial port error 7: the port is not open on COM9 (/dev/ttyS8)");
    }
}

// A pseudo-terminal whose other end closed stands for an adapter pulled out: the open port
// tells it as gone (its settings no longer read), and a read says so instead of the 0 of
// "no bytes yet", which would make the line wait out its time-outs on a dead device.
TEST(PortErrors, ADeviceThatWentAwayIsToldFromOneThatIsQuiet) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, ::grantpt(master));
    ASSERT_EQ(0, ::unlockpt(master));
    const std::string slave = ::ptsname(master);
    TCommPort port;
    port.SetPortName(slave);
    port.Open();
    uint8_t byte = 0;

    // Quiet: nothing to read, still there.
    EXPECT_FALSE(port.DeviceGone());
    EXPECT_EQ(port.Handle()->ReadSome(&byte, 1), 0);

    ::close(master);
    EXPECT_TRUE(port.DeviceGone());
    const long r = port.Handle()->ReadSome(&byte, 1);
    EXPECT_LT(r, 0);
    EXPECT_TRUE(IsDeviceGoneError(static_cast<int>(-r))) << r;
    EXPECT_THROW(port.SetBaudRate(9600), ECommError);
    EXPECT_THROW(port.Close(), ECommError);
    EXPECT_FALSE(port.IsOpen());  // let go of all the same
}
