// The file mode streams the recording a piece at a time; its output must be
// that of the whole recording held in memory (SimulateChannel), bit for bit,
// for any length and any option.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sndfile.h>
#include <unistd.h>

#include "channel/channel_command_line.h"
#include "channel/channel_file.h"
#include "platform/wav_file.h"

namespace fs = std::filesystem;

namespace {

// Reads the first channel as 16-bit samples through libsndfile. If the file cannot be opened, the
// result is empty and the rate is 0, because info starts zeroed.
std::vector<std::int16_t> ReadWav(const fs::path& path, int& rate)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(file ? info.frames : 0));
    if (file) {
        sf_read_short(file, samples.data(), info.frames);
        sf_close(file);
    }
    rate = info.samplerate;
    return samples;
}

// A test signal with something in every band: two tones and a chirp.
std::vector<std::int16_t> Signal(std::size_t count, double rate)
{
    // Two steady tones at 1800 Hz and 700 Hz, plus a chirp whose frequency rises as 300 + 400t Hz.
    // The peak amplitudes add up to 0.7, so the samples never clip.
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double v = 0.3 * std::sin(2 * M_PI * 1800 * t) + 0.2 * std::sin(2 * M_PI * 700 * t) +
                         0.2 * std::sin(2 * M_PI * (300 + 200 * t) * t);
        samples[i] = static_cast<std::int16_t>(std::lround(v * 32767));
    }
    return samples;
}

}  // namespace

TEST(ChannelFile, StreamedOutputIsTheWholeFileRunBitForBit)
{
    // Keying the folder by process id keeps concurrent runs from sharing files.
    const fs::path dir = fs::temp_directory_path() / ("channel_file_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Case {
        std::vector<std::string> args;  // hf-channel options
        std::size_t samples;            // input length
    };
    // Lengths: shorter than a piece, a piece exactly (16384), several and a part.
    const Case cases[] = {
        {{"--seed", "1"}, 1000},
        {{"--preset", "ccir-poor", "--snr", "10", "--seed", "7"}, 16384},
        {{"--preset", "high-latitude-disturbed", "--snr", "20", "--seed", "3"}, 3 * 16384 + 77},
        {{"--preset", "mid-latitude-moderate", "--snr", "15", "--clock-offset-ppm", "300", "--seed", "5"}, 70001},
        {{"--path", "0,0,1", "--path", "6.3,-3,0.5,1.5", "--frequency-offset", "2.5", "--clock-offset-ppm", "-750",
          "--seed", "11"},
         40000},
        {{"--path", "0,12,0", "--seed", "2"}, 20000},  // clips: the count must agree too
        {{"--preset", "ccir-poor",   "--snr",  "10",     "--rx-filter", "ssb-2.4k-iir", "--agc", "fast",      "--hum",
          "50,-40,3", "--dc-offset", "0.01",   "--clip", "-3",          "--impulses",   "5,20",  "--carrier", "1900,10",
          "--psk",    "1000,-3",     "--seed", "9"},
         3 * 16384 + 77},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined + std::to_string(c.samples) + " samples");
        std::string error;
        const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
        // The input file is written again for each case at that case's length.
        ASSERT_TRUE(WriteWavMono16(in, 9600, Signal(c.samples, 9600), error)) << error;
        std::vector<std::string> args = {in, out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChannelOptions options;
        ASSERT_TRUE(ParseChannelCommandLine(args, options, error)) << error;

        // The whole file in memory, as the file mode once ran it.
        std::vector<double> input, output;
        std::int32_t rate = 0;
        ASSERT_TRUE(ReadFirstChannel(in, input, rate, error)) << error;
        FileRunResult expected;
        // The reference is the channel run over the whole recording held in memory. It starts from
        // the same seed, so the noise and fading are identical.
        ASSERT_TRUE(SimulateChannel(options, options.seed, input, rate, output, expected, error)) << error;
        std::int64_t expectedClipped = 0;
        // Quantising counts the samples it clipped, to compare with the streamed count.
        const std::vector<std::int16_t> wanted = QuantiseTo16(output, expectedClipped);

        FileRunResult streamed;
        // The streamed run reads in.wav and writes out.wav itself, using the file paths held in
        // options.
        ASSERT_TRUE(RunChannelOnFile(options, options.seed, streamed, error)) << error;
        int writtenRate = 0;
        const std::vector<std::int16_t> written = ReadWav(out, writtenRate);
        EXPECT_EQ(writtenRate, 9600);
        ASSERT_EQ(written.size(), wanted.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < wanted.size(); ++i)
            differing += written[i] != wanted[i];
        // Counts all differing samples, instead of stopping at the first, so a failure shows how
        // many differ.
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(streamed.outputSamples, expected.outputSamples);
        EXPECT_EQ(streamed.inputSamples, expected.inputSamples);
        EXPECT_EQ(streamed.signalPower, expected.signalPower);
        EXPECT_EQ(streamed.noiseSigma, expected.noiseSigma);
        EXPECT_EQ(streamed.clipped, expectedClipped);
        // Only the 12 dB gain case is sure to clip, which shows that the clip counts agreeing is
        // not just both being zero.
        if (c.args[1] == "0,12,0") {
            EXPECT_GT(streamed.clipped, 0);
        }
    }
    // Removes the folder only at the end, after every case has reused in.wav and out.wav.
    fs::remove_all(dir);
}
