#pragma once
// Through hf-channel as a user runs it: a folder of its own with the
// settings and the beacon's recording, the simulator, the headless replay
// and the numbers of its summary.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "run_command.h"

class SimulatorReplay : public ::testing::Test {
protected:
    // `folder` names the test's folder (the process id is added); `seconds` of beacon in tx.wav.
    SimulatorReplay(const char* folder, int seconds) : folder_(folder), seconds_(seconds) {}
    std::filesystem::path dir;
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / (folder_ + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nTEST\r\n20\r\n1\r\n0\r\n";
        ASSERT_EQ(Run("'" BEACON_EXE "' --wav tx.wav --seconds " + std::to_string(seconds_)).status, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    CommandResult Run(const std::string& command) { return RunCommand("cd '" + dir.string() + "' && " + command); }
    // The summary's number after `label`.
    static double SummaryValue(const std::string& summary, const std::string& label)
    {
        const std::size_t at = summary.find(label);
        EXPECT_NE(at, std::string::npos) << summary;
        return at == std::string::npos ? std::nan("") : std::atof(summary.c_str() + at + label.size());
    }
    // `beacon` through hf-channel (--seed 7) with `channelOptions`, replayed headless: the summary.
    std::string Replay(const std::string& channelOptions, const std::string& beacon = "tx.wav")
    {
        EXPECT_EQ(Run("'" HF_CHANNEL_EXE "' " + beacon + " rx.wav --seed 7 " + channelOptions).status, 0);
        const CommandResult r = Run("'" SOUNDER_EXE "' --replay rx.wav --headless");
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }

private:
    std::string folder_;
    int seconds_;
};
