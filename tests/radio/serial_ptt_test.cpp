// Push-to-talk on a serial line's RTS or DTR, driven by the radio-control
// library. A pseudo-terminal carries no modem lines, so this program stands
// in for the kernel there: its own ioctl() answers the modem-line requests
// on the pseudo-terminal (and only there) and remembers the lines, so that
// the test reads back exactly what the library set.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "radio/push_to_talk.h"

namespace {

dev_t ptyDevice = 0;  // the pseudo-terminal whose lines are modelled
int modemLines = 0;   // TIOCM_* bits as last set

bool OnThePty(int fd)
{
    struct stat info {};
    return ptyDevice != 0 && ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == ptyDevice;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (OnThePty(fd) && (request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET || request == TIOCMGET)) {
        int* bits = static_cast<int*>(argument);
        if (request == TIOCMBIS)
            modemLines |= *bits;
        else if (request == TIOCMBIC)
            modemLines &= ~*bits;
        else if (request == TIOCMSET)
            modemLines = *bits;
        else
            *bits = modemLines;
        return 0;
    }
    using Real = int (*)(int, unsigned long, void*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, argument);
}

namespace {

class SerialPtt : public ::testing::Test {
protected:
    int master = -1;
    std::string path;
    void SetUp() override
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        path = ::ptsname(master);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        ptyDevice = info.st_rdev;
        modemLines = 0;
    }
    void TearDown() override
    {
        ptyDevice = 0;
        ::close(master);
    }
};

}  // namespace

TEST_F(SerialPtt, TheChosenLineIsRaisedOnlyWhileTransmitting)
{
    struct Case {
        PttMethod method;
        int line, other;
    } cases[] = {{PttMethod::Rts, TIOCM_RTS, TIOCM_DTR}, {PttMethod::Dtr, TIOCM_DTR, TIOCM_RTS}};
    for (const Case& c : cases) {
        modemLines = 0;
        RigControl rig;
        rig.settings.ptt = c.method;
        rig.settings.pttPort = path;
        ASSERT_TRUE(OpenRig(rig)) << rig.lastError;
        EXPECT_EQ(rig.name, "the PTT line " + path);
        PushToTalk ptt;
        ASSERT_TRUE(KeyForTransmit(ptt, rig, 0.0)) << ptt.lastError;
        EXPECT_TRUE(modemLines & c.line) << PttMethodName(c.method);
        EXPECT_FALSE(modemLines & c.other) << PttMethodName(c.method);
        bool transmit = false;
        ASSERT_TRUE(ReadRigPtt(rig, transmit)) << rig.lastError;
        EXPECT_TRUE(transmit);
        ReleaseNow(ptt, rig);
        EXPECT_FALSE(modemLines & c.line) << PttMethodName(c.method);
        CloseRig(rig);
    }
}
