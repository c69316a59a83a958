// A port whose device went away while its name still leads to a device: the node of a
// pulled adapter may stay a moment, or a new pseudo-terminal may take its number, or udev's
// link already leads to the adapter plugged in again. The open descriptor tells.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/Events.h"
#include "session/PortReturn.h"
#include "session/TesterSession.h"
#include "tests/support/FileSupport.h"
#include "tests/support/MemoSupport.h"

namespace {

// One end of a pseudo-terminal: the adapter's side, held by the test.
struct TPty {
    int Master = -1;
    std::string Slave;
    TPty() {
        Master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (Master >= 0 && ::grantpt(Master) == 0 && ::unlockpt(Master) == 0) Slave = ::ptsname(Master);
    }
    ~TPty() { Pull(); }
    void Pull() {
        if (Master >= 0) ::close(Master);
        Master = -1;
    }
};

TEST(PortReturn, ADeviceGoneUnderANameThatStillLeadsToADeviceIsWaitedForAndReopened) {
    TScratchFolder dir("orlavex-portreturn");
    const std::string link = dir.File("adapter");
    TPty first;
    ASSERT_FALSE(first.Slave.empty());
    ASSERT_EQ(0, ::symlink(first.Slave.c_str(), link.c_str()));

    TRecordingMemo memo;
    TQueueWindowLink windowLink;
    TTesterSession session(TSerialDeviceFactory{}, &memo, &windowLink);
    session.Open(link, false);
    session.Port().SetBaudRate(10400);
    TPortReturn back(session);
    back.Remember();
    ASSERT_TRUE(back.Watched());
    EXPECT_EQ(back.WaitName(), link);
    EXPECT_FALSE(back.Gone());

    // Pulled out; the name already leads to another device (which took its place).
    TPty second;
    ASSERT_FALSE(second.Slave.empty());
    first.Pull();
    ASSERT_EQ(0, ::unlink(link.c_str()));
    ASSERT_EQ(0, ::symlink(second.Slave.c_str(), link.c_str()));
    EXPECT_TRUE(back.Gone());

    ASSERT_TRUE(back.Release());
    EXPECT_FALSE(session.Port().IsOpen());
    std::string failure;
    ASSERT_TRUE(back.TryReopen(failure)) << failure;
    EXPECT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(session.Port().Settings().BaudRate, 10400);
    EXPECT_FALSE(back.Gone());

    // Gone with nothing under the name: waited for without a word.
    second.Pull();
    ASSERT_EQ(0, ::unlink(link.c_str()));
    EXPECT_TRUE(back.Gone());
    ASSERT_TRUE(back.Release());
    EXPECT_FALSE(back.TryReopen(failure));
    EXPECT_TRUE(failure.empty()) << failure;
    // Something under the name that is no serial port: a reason to show.
    ASSERT_EQ(0, ::symlink("/dev/null", link.c_str()));
    EXPECT_FALSE(back.TryReopen(failure));
    EXPECT_FALSE(failure.empty());
    EXPECT_FALSE(session.Port().IsOpen());
}

}  // namespace
