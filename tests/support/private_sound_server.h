#pragma once

// A test case's own folder and private sound server (scripts/sound-server-start,
// named by SOUND_SERVER_START and SOUND_SERVER_STOP in the test's build), with
// a STANAG.SET sending TEST; both go at the end of the case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

class PrivateSoundServerTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::filesystem::path serverDir;
    std::string pulseServer;  // unix:... for PULSE_SERVER

    // In SetUp: the folder (`name` and the process id) and its server.
    void StartPrivateServer(const std::string& name)
    {
        dir = std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()));
        serverDir = dir / "pulse";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const std::string start = std::string(SOUND_SERVER_START) + " '" + serverDir.string() + "' >/dev/null";
        ASSERT_EQ(std::system(start.c_str()), 0) << "cannot start a private sound server";
        pulseServer = "unix:" + (serverDir / "native").string();
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n";
    }
    // The same server started again after StopServer, on the same socket.
    bool RestartServer()
    {
        const std::string start = std::string(SOUND_SERVER_START) + " '" + serverDir.string() + "' >/dev/null";
        return std::system(start.c_str()) == 0;
    }
    void StopServer()
    {
        if (!serverDir.empty())
            std::system((std::string(SOUND_SERVER_STOP) + " '" + serverDir.string() + "'").c_str());
    }
    void TearDown() override
    {
        StopServer();
        std::filesystem::remove_all(dir);
    }
};
