// hf-channel as a user runs it: files in and out, reproducible seeds, the
// clipping warning, and every failure a one-line error with exit status 2
// that leaves no file behind (an old output stays whole). Ends with the
// beacon through a standard channel decoded by the receiver.
#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include "run_command.h"
#include "small_tmpfs.h"
#include "test_fft.h"

namespace fs = std::filesystem;

namespace {

std::vector<short> ReadShorts(const fs::path& path, int* rate = nullptr)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<short> samples(static_cast<std::size_t>(info.frames));
    sf_read_short(file, samples.data(), info.frames);
    sf_close(file);
    if (rate)
        *rate = info.samplerate;
    return samples;
}

void WriteTone(const fs::path& path, int rate, double seconds, double amplitude, int channels = 1)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> x(frames * static_cast<std::size_t>(channels), 0.0f);
    for (std::size_t n = 0; n < frames; ++n)
        x[n * static_cast<std::size_t>(channels)] =
            static_cast<float>(amplitude * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / rate));
    sf_writef_float(file, x.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

class ChannelProgram : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("hf_channel_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    CommandResult Run(const std::string& exe, const std::string& args)
    {
        return RunCommand("cd '" + dir.string() + "' && '" + exe + "' " + args);
    }
    CommandResult Channel(const std::string& args) { return Run(CHANNEL_EXE, args); }
    // Only the output file (and the input) in the folder: no temporary left.
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ChannelProgram, FixedPathCopiesAnyReadableFileTo16BitMono)
{
    WriteTone(dir / "in.wav", 8000, 1.0, 0.5, 2);  // float, stereo: the first channel is used
    const CommandResult r = Channel("in.wav out.wav --seed 3");
    ASSERT_EQ(r.status, 0) << r.output;
    int rate = 0;
    const std::vector<short> out = ReadShorts(dir / "out.wav", &rate);
    EXPECT_EQ(rate, 8000);
    ASSERT_EQ(out.size(), 8000u);
    for (std::size_t n = 0; n < out.size(); ++n)
        ASSERT_NEAR(out[n], 0.5 * 32768 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / 8000), 1.0) << n;
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

TEST_F(ChannelProgram, SeedRepeatsARunBitForBit)
{
    WriteTone(dir / "in.wav", 9600, 3.0, 0.3);
    const std::string channel = "--preset ccir-flutter --snr 10 --frequency-offset 1.5 --clock-offset-ppm 50";
    ASSERT_EQ(Channel("in.wav a.wav --seed 7 " + channel).status, 0);
    ASSERT_EQ(Channel("in.wav b.wav --seed 7 " + channel).status, 0);
    ASSERT_EQ(Channel("in.wav c.wav --seed 8 " + channel).status, 0);
    EXPECT_EQ(ReadShorts(dir / "a.wav"), ReadShorts(dir / "b.wav"));
    EXPECT_NE(ReadShorts(dir / "a.wav"), ReadShorts(dir / "c.wav"));

    // Without --seed one is drawn and printed; giving it back repeats the run.
    const CommandResult drawn = Channel("in.wav d.wav " + channel);
    ASSERT_EQ(drawn.status, 0) << drawn.output;
    const std::size_t at = drawn.output.find("--seed ");
    ASSERT_NE(at, std::string::npos) << drawn.output;
    const std::string seed = drawn.output.substr(at + 7, drawn.output.find(')', at) - at - 7);
    ASSERT_EQ(Channel("in.wav e.wav --seed " + seed + " " + channel).status, 0);
    EXPECT_EQ(ReadShorts(dir / "d.wav"), ReadShorts(dir / "e.wav"));
}

TEST_F(ChannelProgram, ClippedSamplesAreCountedInAWarning)
{
    WriteTone(dir / "in.wav", 9600, 1.0, 0.9);
    const CommandResult quiet = Channel("in.wav out.wav --seed 1");
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.output.find("clipped"), std::string::npos) << quiet.output;
    // +6 dB: the sine exceeds full scale for a third of each cycle.
    const CommandResult loud = Channel("in.wav out.wav --seed 1 --path 0,6,0");
    ASSERT_EQ(loud.status, 0) << loud.output;
    const std::vector<short> out = ReadShorts(dir / "out.wav");
    long atLimit = 0;
    for (short v : out)
        atLimit += v == 32767 || v == -32768;
    EXPECT_GT(atLimit, 2000);
    EXPECT_NE(loud.output.find("warning: " + std::to_string(atLimit) + " samples beyond full scale were clipped"),
              std::string::npos)
        << loud.output;
}

TEST_F(ChannelProgram, FailuresSayWhyExitWith2AndWriteNothing)
{
    WriteTone(dir / "in.wav", 9600, 0.5, 0.3);
    std::ofstream(dir / "old.wav") << "keep me";
    std::ofstream(dir / "cut.wav") << std::string("RIFF\x24\x10\0\0WAVEfmt ", 16);
    std::ofstream(dir / "empty.wav");
    fs::create_directories(dir / "folder.wav");
    const struct {
        std::string args;
        std::string expected;
    } cases[] = {
        {"in.wav old.wav --snr", "--snr needs a value"},
        {"in.wav old.wav --snr loud", "--snr needs a number"},
        {"in.wav old.wav --preset nowhere", "unknown preset"},
        {"missing.wav old.wav", "cannot read missing.wav: No such file or directory\n"},
        {"cut.wav old.wav", "cannot read cut.wav"},
        {"empty.wav old.wav", "cannot read empty.wav"},
        {"folder.wav old.wav", "cannot read folder.wav: it is a folder"},
        {"in.wav nowhere/old.wav", "cannot write nowhere/old.wav"},
        {"in.wav folder.wav", "cannot write folder.wav"},
        {"in.wav old.wav --path 0,0,200", "a spread of 200 Hz needs a sample rate of at least 12800 Hz"},
    };
    // With a drawn seed too: a run that failed prints no seed to repeat it with.
    for (const char* seed : {"--seed 1 ", ""}) {
        for (const auto& c : cases) {
            const CommandResult r = Channel(seed + c.args);
            EXPECT_EQ(r.status, 2) << c.args;
            EXPECT_NE(r.output.find("hf-channel: " + c.expected), std::string::npos) << c.args << ": " << r.output;
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
            std::ifstream old(dir / "old.wav");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "keep me") << c.args;
        }
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"cut.wav", "empty.wav", "folder.wav", "in.wav", "old.wav"}));
}

// A read-only folder and a full disk, as tmpfs mounts (root only; skipped elsewhere).
TEST_F(ChannelProgram, UnwritableAndFullDisksLeaveNothing)
{
    WriteTone(dir / "in.wav", 9600, 5.0, 0.3);  // 96 kB of output
    const SmallTmpfs full(32 * 1024);
    const SmallTmpfs readOnly(32 * 1024, true);
    if (!full.mounted || !readOnly.mounted)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const CommandResult noSpace = Channel("in.wav '" + (full.path / "out.wav").string() + "' --seed 1");
    EXPECT_EQ(noSpace.status, 2) << noSpace.output;
    EXPECT_NE(noSpace.output.find("cannot write " + (full.path / "out.wav").string()), std::string::npos)
        << noSpace.output;
    EXPECT_TRUE(fs::is_empty(full.path));
    const CommandResult noWrite = Channel("in.wav '" + (readOnly.path / "out.wav").string() + "' --seed 1");
    EXPECT_EQ(noWrite.status, 2) << noWrite.output;
    EXPECT_NE(noWrite.output.find("cannot write " + (readOnly.path / "out.wav").string()), std::string::npos)
        << noWrite.output;
}

TEST_F(ChannelProgram, ListsPresetsAndExplainsTheNoise)
{
    const CommandResult list = Channel("--list-presets");
    ASSERT_EQ(list.status, 0);
    for (const char* name : {"mid-latitude-disturbed-nvis", "high-latitude-disturbed", "ccir-flutter"})
        EXPECT_NE(list.output.find(name), std::string::npos) << name;
    const CommandResult help = Channel("--help");
    ASSERT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("noise is white over the whole band"), std::string::npos) << help.output;
}

// The beacon through ccir-good at 20 dB: the receiver decodes the message
// with the check digits on.
TEST_F(ChannelProgram, BeaconThroughCcirGoodDecodes)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nDE TEST\r\n";
    ASSERT_EQ(Run(BEACON_EXE, "--wav tx.wav --seconds 20").status, 0);
    const CommandResult channel = Channel("tx.wav rx.wav --preset ccir-good --snr 20 --seed 11");
    ASSERT_EQ(channel.status, 0) << channel.output;
    const CommandResult rx = Run(SOUNDER_EXE, "--replay rx.wav --headless --dfe on --crc on");
    ASSERT_EQ(rx.status, 0) << rx.output;
    EXPECT_NE(rx.output.find("last message: \"DE TEST"), std::string::npos) << rx.output;
}

// Power spectrum averaged over consecutive pieces of n samples (n a power
// of two, Hann window), bins of rate/n Hz.
std::vector<double> PowerSpectrum(const std::vector<short>& x, std::size_t n)
{
    std::vector<double> power(n / 2);
    for (std::size_t start = 0; start + n <= x.size(); start += n) {
        std::vector<std::complex<double>> a(n);
        for (std::size_t i = 0; i < n; ++i)
            a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
        TestFft(a);
        for (std::size_t i = 0; i < n / 2; ++i)
            power[i] += std::norm(a[i]);
    }
    return power;
}

double MeanSquare(const std::vector<short>& x)
{
    double sum = 0.0;
    for (short v : x)
        sum += static_cast<double>(v) * v;
    return sum / static_cast<double>(x.size());
}

// The made STANAG 4285 transmission: the beacon's rate, level and band (the
// same pulse on 1800 Hz, unit symbols), repeatable from its seed, different
// for each mode; and through a channel as any input.
TEST_F(ChannelProgram, MadeStanag4285TransmissionHasTheBeaconsBandAndLevel)
{
    std::ofstream(dir / "STANAG.SET", std::ios::binary) << "9600\r\n1800\r\nDE TEST\r\n";
    ASSERT_EQ(Run(BEACON_EXE, "--wav beacon.wav --seconds 4").status, 0);
    const CommandResult made = Channel("--stanag4285-source 2400 --source-seconds 30 --seed 3 tx.wav");
    ASSERT_EQ(made.status, 0) << made.output;
    int rate = 0;
    const std::vector<short> tx = ReadShorts(dir / "tx.wav", &rate);
    const std::vector<short> beacon = ReadShorts(dir / "beacon.wav");
    EXPECT_EQ(rate, 9600);
    ASSERT_EQ(tx.size(), 30u * 9600u);
    // The beacon starts with silence: the last two seconds of each compared.
    const std::vector<short> txEnd(tx.end() - 2 * 9600, tx.end()), beaconEnd(beacon.end() - 2 * 9600, beacon.end());
    EXPECT_NEAR(10 * std::log10(MeanSquare(txEnd) / MeanSquare(beaconEnd)), 0.0, 0.1);

    // The band: 1800 Hz ± 1300 Hz holds as much of the power as the beacon's
    // does, and the spectrum's centre of mass is the carrier.
    const auto band = [](const std::vector<short>& x, double& centreHz) {
        const std::size_t n = 4096;
        const std::vector<double> power = PowerSpectrum(x, n);
        double total = 0.0, inBand = 0.0, moment = 0.0;
        for (std::size_t i = 0; i < power.size(); ++i) {
            const double hz = static_cast<double>(i) * 9600.0 / static_cast<double>(n);
            total += power[i];
            moment += power[i] * hz;
            if (std::abs(hz - 1800.0) <= 1300.0)
                inBand += power[i];
        }
        centreHz = moment / total;
        return inBand / total;
    };
    double txCentre = 0.0, beaconCentre = 0.0;
    // (The preamble, the same every frame, has lines of its own that are not
    // symmetric about the carrier: the centre reads 1810 Hz with this seed. A
    // wrong carrier or rate moves it by hundreds of hertz. The beacon's
    // repeated message has lines too: its centre is not compared.)
    const double txBand = band(tx, txCentre), beaconBand = band(beaconEnd, beaconCentre);
    EXPECT_GT(txBand, 0.98);
    EXPECT_NEAR(txBand, beaconBand, 0.003);
    EXPECT_NEAR(txCentre, 1800.0, 25.0);

    ASSERT_EQ(Channel("--stanag4285-source 2400 --source-seconds 30 --seed 3 again.wav").status, 0);
    EXPECT_EQ(ReadShorts(dir / "again.wav"), tx);
    ASSERT_EQ(Channel("--stanag4285-source 600 --source-seconds 4 --seed 3 bpsk.wav").status, 0);
    EXPECT_NE(ReadShorts(dir / "bpsk.wav"), std::vector<short>(tx.begin(), tx.begin() + 4 * 9600));

    // Through a path 2 ms late at −6 dB: the same signal, 19.2 samples later, at a quarter of the power.
    const CommandResult late = Channel("--stanag4285-source 600 --source-seconds 4 --seed 3 --path 2,-6,0 rx.wav");
    ASSERT_EQ(late.status, 0) << late.output;
    const std::vector<short> bpsk = ReadShorts(dir / "bpsk.wav"), rx = ReadShorts(dir / "rx.wav");
    ASSERT_EQ(rx.size(), bpsk.size());
    int bestLag = 0;
    double best = 0.0;
    for (int lag = 0; lag < 40; ++lag) {
        double sum = 0.0;
        for (std::size_t i = 9600; i < rx.size(); ++i)
            sum += static_cast<double>(rx[i]) * bpsk[i - static_cast<std::size_t>(lag)];
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    EXPECT_EQ(bestLag, 19);
    EXPECT_NEAR(10 * std::log10(MeanSquare(rx) / MeanSquare(bpsk)), -6.0, 0.2);
}

TEST_F(ChannelProgram, MadeTransmissionRefusesDataItCannotCarry)
{
    std::ofstream(dir / "data.bin", std::ios::binary) << "KNOWN DATA";
    std::ofstream(dir / "empty.bin", std::ios::binary);
    const struct {
        const char* args;
        const char* reason;
    } cases[] = {
        {"--stanag4285-source 600 --source-data data.bin out.wav", "needs an uncoded mode"},
        {"--stanag4285-source 1200u --source-data missing.bin out.wav", "cannot read missing.bin"},
        {"--stanag4285-source 1200u --source-data empty.bin out.wav", "it holds no data"},
        {"--stanag4285-source 9600 out.wav", "needs a data rate"},
    };
    for (const auto& c : cases) {
        const CommandResult result = Channel(c.args);
        EXPECT_EQ(result.status, 2) << c.args;
        EXPECT_NE(result.output.find(c.reason), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(dir / "out.wav")) << c.args;
    }
    const CommandResult given = Channel("--stanag4285-source 3600u --source-data data.bin --source-seconds 1 out.wav");
    EXPECT_EQ(given.status, 0) << given.output;
    EXPECT_EQ(ReadShorts(dir / "out.wav").size(), 9600u);
}

}  // namespace
