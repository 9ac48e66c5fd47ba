// `sounder --plot-csv` as a user runs it: a report of a recording that named
// no start time drawn as a PNG of the plot's size or as a PDF, and a picture
// that cannot be written refused in one line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "run_command.h"

namespace fs = std::filesystem;

namespace {

class PlotProgram : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("sounder_plot_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Two minutes of blocks, two paths, counted from the start (no utc column).
        std::ofstream report(dir / "rx.csv", std::ios::binary);
        report << "block,time_s,message,snr_db,carrier_offset_hz,doppler_spread_hz,path1_delay_ms,"
                  "path1_power_db,path2_delay_ms,path2_power_db\n";
        for (int b = 1; b <= 1125; ++b)
            report << b << ',' << b * 0.10666666 << ",\"G4ABC             \"," << 15 + b % 7 << ",0.0" << b % 3
                   << ",0.45,0,0,1.0,-" << b % 9 << '\n';
    }
    void TearDown() override { fs::remove_all(dir); }
    CommandResult Plot(const std::string& out)
    {
        return RunCommand("cd '" + dir.string() +
                          "' && QT_QPA_PLATFORM=offscreen '" SOUNDER_EXE "' --plot-csv rx.csv '" + out + "'");
    }
    std::string Bytes(const std::string& name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Big-endian 32 bits at `at`.
unsigned Word(const std::string& bytes, std::size_t at)
{
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

TEST_F(PlotProgram, APngOrAPdfOfTheWholeReport)
{
    const CommandResult png = Plot("plot.png");
    EXPECT_EQ(png.status, 0) << png.output;
    EXPECT_NE(png.output.find("sounder: 1125 rows drawn, 0 skipped"), std::string::npos) << png.output;
    const std::string picture = Bytes("plot.png");
    ASSERT_GT(picture.size(), 24u);
    EXPECT_EQ(picture.substr(1, 3), "PNG");
    EXPECT_EQ(Word(picture, 16), 1000u) << "width";
    EXPECT_EQ(Word(picture, 20), 1100u) << "height";

    const CommandResult pdf = Plot("plot.pdf");
    EXPECT_EQ(pdf.status, 0) << pdf.output;
    const std::string document = Bytes("plot.pdf");
    EXPECT_EQ(document.rfind("%PDF-", 0), 0u);
    EXPECT_NE(document.find("/MediaBox [0 0 750"), std::string::npos);
    EXPECT_EQ(document.find("/Subtype /Image"), std::string::npos) << "vectors, not a picture";
}

TEST_F(PlotProgram, APictureThatCannotBeWrittenIsOneLine)
{
    for (const char* out : {"/nonexistent-folder/plot.png", "/nonexistent-folder/plot.pdf"}) {
        const CommandResult result = Plot(out);
        EXPECT_EQ(result.status, 2) << out;
        EXPECT_NE(result.output.find(std::string("sounder: cannot write the plot '") + out + "'"), std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.find("QPainter"), std::string::npos) << result.output;
    }
}

// A headless replay's --plot is drawn from its rows as they are made: with or
// without a report beside it the picture is the same, and a replay asked for
// no report leaves no report-like file behind.
TEST_F(PlotProgram, AReplayDrawsTheSamePlotWithOrWithoutAReport)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nPLOT TEST         \r\n20\r\n1\r\n0\r\n";
    const std::string in = "cd '" + dir.string() + "' && QT_QPA_PLATFORM=offscreen ";
    const CommandResult beacon = RunCommand(in + "'" BEACON_EXE "' --wav rx.wav --seconds 8");
    ASSERT_EQ(beacon.status, 0) << beacon.output;
    const CommandResult alone = RunCommand(in + "'" SOUNDER_EXE "' --replay rx.wav --headless --plot alone.png");
    ASSERT_EQ(alone.status, 0) << alone.output;
    EXPECT_NE(alone.output.find(" rows drawn, 0 skipped"), std::string::npos) << alone.output;
    const CommandResult withReport =
        RunCommand(in + "'" SOUNDER_EXE "' --replay rx.wav --headless --report r.csv --plot beside.png");
    ASSERT_EQ(withReport.status, 0) << withReport.output;
    const std::string picture = Bytes("alone.png");
    ASSERT_GT(picture.size(), 24u);
    EXPECT_EQ(picture, Bytes("beside.png"));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"STANAG.SET", "alone.png", "beside.png", "r.csv", "rx.csv", "rx.wav"}));
}
