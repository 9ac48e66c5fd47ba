/*
 * Tests ReadWavFile and the OpenWavInput/CloseWavInput pair against files written with libsndfile
 * into a temporary folder for each process. Same-rate mono must pass through unchanged in WAV,
 * AIFF and FLAC, stereo must keep only its first channel, and other rates must be converted to
 * 9600 while keeping a tone's amplitude and frequency. Missing, folder, text, empty and truncated
 * files must give the expected one-line errors or warning. SetUp makes the folder, TearDown
 * removes it, and Write builds each input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sndfile.h>

#include "platform/wav_input.h"

namespace fs = std::filesystem;

namespace {

class WavInputTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        // The process id keeps cases running side by side in separate processes out of each
        // other's folder, and remove_all clears anything an earlier run left.
        dir = fs::temp_directory_path() / ("wav_input_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // `frames` holds interleaved samples, and sf_write_short counts samples rather than frames, so
    // 6000 shorts in stereo make 3000 frames.
    std::string Write(const std::string& name, int rate, int channels, int format, const std::vector<short>& frames)
    {
        const std::string path = (dir / name).string();
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_write_short(f, frames.data(), static_cast<sf_count_t>(frames.size()));
        sf_close(f);
        return path;
    }
};

}  // namespace

TEST_F(WavInputTest, SameRateMonoIsPassedSampleForSample)
{
    std::vector<short> samples(5000);
    // The product is reduced mod 65536 and shifted into short, so values are spread over the whole
    // 16-bit range; any scaling or rounding would change some of them.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>((i * 7919) % 65536 - 32768);
    for (int format :
         {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        // The format number goes into the name so that each format gets a file of its own.
        const std::string path = Write("mono" + std::to_string(format), 9600, 1, format, samples);
        std::vector<std::int16_t> got;
        std::string error;
        ASSERT_TRUE(ReadWavFile(path, 9600, got, error)) << error;
        EXPECT_EQ(std::vector<short>(got.begin(), got.end()), samples);
    }
}

TEST_F(WavInputTest, FirstChannelOfAStereoFile)
{
    std::vector<short> frames;
    for (int i = 0; i < 3000; ++i) {
        frames.push_back(static_cast<short>(i));
        frames.push_back(static_cast<short>(-7));
    }
    std::vector<std::int16_t> got;
    std::string error;
    // The second channel is a constant -7 and the first is the sample index, so any mixing of the
    // two would alter every value read.
    ASSERT_TRUE(ReadWavFile(Write("stereo.wav", 9600, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames), 9600, got, error));
    ASSERT_EQ(got.size(), 3000u);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(got[i], i);
}

TEST_F(WavInputTest, OtherRatesAreConvertedKeepingTheTone)
{
    struct Case {
        int rate;
    } cases[] = {{48000}, {8000}, {44100}};
    for (const Case& c : cases) {
        // Two seconds at any source rate should come out as 19200 samples at 9600, within 2.
        const int count = c.rate * 2;  // two seconds of 1800 Hz at 10000
        std::vector<short> tone(static_cast<std::size_t>(count));
        for (int n = 0; n < count; ++n)
            tone[n] = static_cast<short>(std::lrint(10000 * std::sin(2 * M_PI * 1800.0 * n / c.rate)));
        std::vector<std::int16_t> got;
        std::string error;
        ASSERT_TRUE(ReadWavFile(
            Write("tone" + std::to_string(c.rate) + ".wav", c.rate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone), 9600,
            got, error))
            << error;
        EXPECT_NEAR(static_cast<double>(got.size()), 19200.0, 2.0) << c.rate;
        // Amplitude and frequency: correlate the middle second with 1800 Hz at 9600.
        double re = 0, im = 0;
        // Only the middle second is used, away from the ends where conversion settles. 1800 Hz at
        // 9600 completes whole cycles here, so for amplitude A the correlation's magnitude is
        // about A·9600/2, and doubling it and dividing by 9600 gives back A.
        for (int n = 4800; n < 14400; ++n) {
            re += got[n] * std::cos(2 * M_PI * 1800.0 * n / 9600);
            im += got[n] * std::sin(2 * M_PI * 1800.0 * n / 9600);
        }
        EXPECT_NEAR(2 * std::hypot(re, im) / 9600, 10000.0, 100.0) << c.rate;
    }
}

TEST_F(WavInputTest, MissingFilesAndFoldersSaySoInTheSystemsWords)
{
    fs::create_directories(dir / "takes");
    const std::pair<std::string, std::string> cases[] = {
        {(dir / "missing.wav").string(), "No such file or directory"},
        {(dir / "takes").string(), "it is a folder"},
        {(dir / "no" / "such.wav").string(), "No such file or directory"},
    };
    for (const auto& [path, says] : cases) {
        WavInput input;
        std::string error;
        EXPECT_FALSE(OpenWavInput(input, path, 9600, error));
        // An rfind at position 0 succeeds only when the error starts with this prefix.
        EXPECT_EQ(error.rfind("cannot read '" + path + "': ", 0), 0u) << error;
        EXPECT_NE(error.find(says), std::string::npos) << error;
        // The error must carry the system's wording rather than a generic "System error".
        EXPECT_EQ(error.find("System error"), std::string::npos) << error;
    }
}

// A header announcing more samples than the file holds (a recording cut
// short) gives a warning; the samples present are still read.
TEST_F(WavInputTest, AFileShorterThanItsHeaderWarns)
{
    const std::vector<short> samples(3000, 1234);
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const std::string whole = Write("whole.wav", 9600, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16, samples);
        const std::string cut = (dir / "cut.wav").string();
        fs::copy_file(whole, cut, fs::copy_options::overwrite_existing);
        // The file keeps the 44-byte header plus 1000 frames of 2 bytes per channel, plus one
        // stray byte. In mono that is 44 + 2000 + 1 = 2045 bytes, while the header still announces
        // the full length.
        fs::resize_file(cut, 44 + 1000 * 2 * channels + 1);  // 1000 frames and a stray byte
        // The 3000 samples are interleaved, so two channels give 1500 frames.
        const std::int64_t frames = 3000 / channels;
        for (const auto& [path, warned] : {std::pair{whole, false}, std::pair{cut, true}}) {
            WavInput input;
            std::string error;
            ASSERT_TRUE(OpenWavInput(input, path, 9600, error)) << error;
            EXPECT_EQ(input.fileFrames, warned ? 1000 : frames);
            const std::string expected = "'" + cut + "' holds 1000 samples, its header says " + std::to_string(frames) +
                                         ": the file has been cut short";
            EXPECT_EQ(input.warning, warned ? expected : "");
            CloseWavInput(input);
        }
    }
}

TEST_F(WavInputTest, UnreadableAndEmptyFilesGiveOneLineErrorsNamingThem)
{
    const std::string text = (dir / "notes.wav").string();
    std::ofstream(text) << "not a sound file\n";
    // This file has a valid header but no samples, and it must still be refused.
    const std::string empty = Write("empty.wav", 9600, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {});
    const std::string missing = (dir / "missing.wav").string();
    for (const std::string& path : {text, empty, missing}) {
        std::vector<std::int16_t> got;
        std::string error;
        EXPECT_FALSE(ReadWavFile(path, 9600, got, error)) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}
