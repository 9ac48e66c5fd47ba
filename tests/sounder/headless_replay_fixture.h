/*
 * Each fixture test builds a fresh temporary folder in SetUp and deletes it in TearDown, and both
 * launchers run the sounder executable through a shell from inside that folder. Sounder moves HOME
 * under the folder. SounderIn leaves HOME alone but forces Qt's offscreen platform and a 60-second
 * timeout so a window run cannot hang. Lines, Fields and FileText read back what a run wrote, and
 * ExpectSaneReport checks a report's header and the shape of each row.
 */
#pragma once
// What the replay tests share: the sounder program run in a folder of its
// own, and the reading of what it wrote.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "sounder/receiver/report_row.h"
#include "platform/wav_file.h"

#include "run_command.h"

namespace fs = std::filesystem;

inline std::vector<std::string> Lines(const fs::path& path)
{
    // getline drops only the '\n', so CRLF files keep a trailing '\r' on each line; a missing file
    // gives an empty vector.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The fields of a report row; the message is the one quoted field.
inline std::vector<std::string> Fields(const std::string& row) { return SplitCsvLine(row); }

inline std::string FileText(const fs::path& path)
{
    // Binary mode keeps the bytes exact for whole-file comparisons; a missing file reads as an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SounderReplay : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // The process id keeps concurrent test processes apart, and remove_all clears anything
        // left by an earlier run with the same id.
        dir = fs::temp_directory_path() / ("sounder_replay_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    CommandResult Sounder(const std::string& args)
    {
        // Arguments are pasted into the shell unquoted, so callers must quote paths themselves.
        return RunCommand("cd '" + dir.string() + "' && env -u XDG_DATA_HOME HOME='" + (dir / "home").string() +
                          "' '" SOUNDER_EXE "' " + args);
    }
    // Headless when asked; otherwise with its window, offscreen.
    CommandResult SounderIn(const std::string& mode, const std::string& args)
    {
        return RunCommand("cd '" + dir.string() + "' && QT_QPA_PLATFORM=offscreen timeout 60 '" SOUNDER_EXE "' " +
                          args + mode);
    }
    void WriteWav(const std::string& name, const std::vector<std::int16_t>& samples, int rate = 9600)
    {
        std::string error;
        ASSERT_TRUE(WriteWavMono16((dir / name).string(), rate, samples, error)) << error;
    }
    // Every row has the pipeline's seven fields, the sixteen measurement fields
    // and the measurement state; finite numbers.
    void ExpectSaneReport(const fs::path& path, std::size_t minimumRows)
    {
        const std::vector<std::string> lines = Lines(path);
        ASSERT_GE(lines.size(), minimumRows + 1);
        EXPECT_EQ(lines[0], "block,time_s,frame_pos,peak_power,doppler_hz,message,bits,"
                            "timing_ms,snr_db,carrier_offset_hz,doppler_spread_hz,delay_spread_ms,delay_window_ms,"
                            "clock_offset_ppm,path_count,path1_delay_ms,path1_power_db,path2_delay_ms,path2_power_db,"
                            "path3_delay_ms,path3_power_db,path4_delay_ms,path4_power_db,measurement_state,"
                            "dial_frequency_hz");
        for (std::size_t r = 1; r < lines.size(); ++r) {
            const std::vector<std::string> f = Fields(lines[r]);
            // Fields 0 to 24: the block number must equal the row's index, state sits at 23, dial
            // frequency at 24, and bits at 6 is exactly 176 zeros and ones.
            ASSERT_EQ(f.size(), 25u) << lines[r];
            EXPECT_TRUE(f[23] == "tracking" || f[23] == "acquiring" || f[23] == "gap" || f[23] == "ambiguous")
                << lines[r];
            EXPECT_EQ(f[24], "") << "a dial frequency without a radio or schedule";
            EXPECT_EQ(std::stoll(f[0]), static_cast<long long>(r));
            for (int k : {1, 3, 4})
                ASSERT_TRUE(std::isfinite(std::stod(f[k]))) << lines[r];
            const int framePos = std::stoi(f[2]);
            EXPECT_TRUE(framePos >= 0 && framePos < 512);
            ASSERT_EQ(f[6].size(), 176u);
            EXPECT_EQ(f[6].find_first_not_of("01"), std::string::npos);
        }
    }
};
