#pragma once

// A real rigctld (the radio-control library's network daemon) on the
// loopback address with the library's dummy radio, for tests; stopped with
// the fixture.
#include <chrono>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "radio/rig_control.h"

// A port on 127.0.0.1 that nothing listens on now.
inline int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool LoopbackPortAnswers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

// rigctld answers a frequency query there: it serves, not only listens.
inline bool RigctldServes(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char reply[64];
    const bool served = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                        ::write(fd, "f\n", 2) == 2 && ::read(fd, reply, sizeof reply) > 0;
    ::close(fd);
    return served;
}

struct RigctldServer;
inline void StopRigctld(RigctldServer& server);

// The daemon ends with its test whatever way the test ends: left running, it
// would hold the test's output open and the test runner would wait on it.
struct RigctldServer {
    pid_t pid = -1;
    int port = 0;
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    RigctldServer() = default;
    RigctldServer(const RigctldServer&) = delete;
    RigctldServer& operator=(const RigctldServer&) = delete;
    ~RigctldServer() { StopRigctld(*this); }
};

// Starts `rigctld -m 1` (the dummy radio, keyed by its own command) on
// `port` and waits up to 5 s for it to serve.
inline bool StartRigctldOn(RigctldServer& server, int port);

// The same on a port nothing listens on now.
inline bool StartRigctld(RigctldServer& server) { return StartRigctldOn(server, FreeLoopbackPort()); }

inline bool StartRigctldOn(RigctldServer& server, int portNumber)
{
    server.port = portNumber;
    const std::string port = std::to_string(server.port);
    server.pid = ::fork();
    if (server.pid == 0) {
        ::execlp("rigctld", "rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", port.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int tries = 0; tries < 600; ++tries) {  // 30 s at most: a loaded machine starts it slowly
        if (RigctldServes(server.port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline void StopRigctld(RigctldServer& server)
{
    if (server.pid <= 0)
        return;
    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);
    server.pid = -1;
}

// OpenRig on a daemon just started, tried again for up to 30 s: on a loaded
// machine the daemon's first answers to the library's opening exchange can
// come later than the library waits (it then says "IO error").
inline bool OpenRigOnDaemon(RigControl& rig)
{
    for (int tries = 0;; ++tries) {
        if (OpenRig(rig))
            return true;
        if (tries == 100)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}
