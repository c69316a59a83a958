// The latency timer in a scratch folder laid out like sysfs: lowered to 1 ms when above,
// left alone at 1 ms, explained when it cannot be written, absent for other devices.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "port/LatencyTimer.h"
#include "tests/support/FileSupport.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// scratch/sys/class/tty/<name>/device/, and a device node scratch/dev/<name>.
std::string MakeTty(const TScratchFolder& dir, const std::string& name) {
    for (const std::string& sub : {std::string("/sys"), std::string("/sys/class"), std::string("/sys/class/tty"),
                                   "/sys/class/tty/" + name, "/sys/class/tty/" + name + "/device", std::string("/dev")})
        ::mkdir((dir.Path() + sub).c_str(), 0755);
    return dir.Write("dev/" + name, "");
}

}  // namespace

TEST(LatencyTimer, LoweredToOneMillisecondWhenAboveIt) {
    TScratchFolder dir;
    struct TCase {
        const char* Name;
        const char* Value;  // nullptr: no latency_timer file
        TLatencyTimer::TState State;
        const char* Written;  // the file afterwards
        const char* Text;
    };
    const std::vector<TCase> cases = {
        {"ttyUSB0", "16\n", TLatencyTimer::Lowered, "1\n", "Latency timer of ttyUSB0 set from 16 ms to 1 ms"},
        {"ttyUSB1", "2\n", TLatencyTimer::Lowered, "1\n", "Latency timer of ttyUSB1 set from 2 ms to 1 ms"},
        {"ttyUSB2", "1\n", TLatencyTimer::AlreadyLow, "1\n", "Latency timer of ttyUSB2: 1 ms"},
        {"ttyACM0", nullptr, TLatencyTimer::None, nullptr, ""},
        {"ttyUSB3", "garbage\n", TLatencyTimer::None, "garbage\n", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string node = MakeTty(dir, c.Name);
        const std::string file = "sys/class/tty/" + std::string(c.Name) + "/device/latency_timer";
        if (c.Value != nullptr) dir.Write(file, c.Value);
        const TLatencyTimer t = LowerLatencyTimer(node, dir.File("sys"));
        EXPECT_EQ(t.State, c.State);
        EXPECT_EQ(t.Text, c.Text);
        if (c.Written != nullptr) {
            EXPECT_EQ(ReadFileText(dir.File(file)), c.Written);
        }
    }
}

TEST(LatencyTimer, FoundThroughAStableNameLink) {
    TScratchFolder dir;
    const std::string node = MakeTty(dir, "ttyUSB7");
    dir.Write("sys/class/tty/ttyUSB7/device/latency_timer", "16\n");
    ASSERT_EQ(::symlink(node.c_str(), dir.File("usb-Acme_KL_Cable-if00").c_str()), 0);
    EXPECT_EQ(LowerLatencyTimer(dir.File("usb-Acme_KL_Cable-if00"), dir.File("sys")).State, TLatencyTimer::Lowered);
}

TEST(LatencyTimer, ATimerThatCannotBeWrittenIsExplained) {
    TScratchFolder dir;
    const std::string node = MakeTty(dir, "ttyUSB4");
    // A file that nobody may write, not even root: a process's stat (it starts with the pid).
    ASSERT_EQ(::symlink("/proc/self/stat", dir.File("sys/class/tty/ttyUSB4/device/latency_timer").c_str()), 0);
    const TLatencyTimer t = LowerLatencyTimer(node, dir.File("sys"));
    ASSERT_EQ(t.State, TLatencyTimer::NotWritable) << t.Text;
    EXPECT_TRUE(Has(t.Text, "Latency timer of ttyUSB4 is ")) << t.Text;
    EXPECT_TRUE(Has(t.Text, "cannot be changed")) << t.Text;
    EXPECT_TRUE(Has(t.Text, "install the udev rule 60-orlavex.rules")) << t.Text;
    EXPECT_TRUE(Has(t.Text, "echo 1 | sudo tee ")) << t.Text;
}
