// Recordings built to break a reader: headers whose lengths lie, impossible
// channel counts and rates, every sample format a user may hand in, an empty
// file and a sparse RF64 file past 4 GB. `sounder --replay FILE --headless`
// must either work (status 0) or give one line naming the file (status 2):
// never a crash, a sanitizer report or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "run_command.h"
#include "platform/wav_input.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t PCM = 1;
constexpr std::uint16_t IEEE_FLOAT = 3;

void Put16(std::string& out, std::uint16_t v) { out.append({char(v & 0xff), char(v >> 8)}); }
void Put32(std::string& out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((v >> shift) & 0xff));
}
void Put64(std::string& out, std::uint64_t v)
{
    Put32(out, std::uint32_t(v));
    Put32(out, std::uint32_t(v >> 32));
}

// A canonical WAV header; the size fields may be set to lie.
struct WavHeader {
    std::uint16_t format = PCM;
    std::uint16_t channels = 1;
    std::uint32_t rate = 9600;
    std::uint16_t bits = 16;
    std::int64_t riffSize = -1;  // -1: the true size
    std::int64_t fmtSize = 16;
    std::int64_t dataSize = -1;  // -1: the true size of the body
};

std::string Wav(const WavHeader& h, const std::string& body)
{
    const std::uint16_t blockAlign = std::uint16_t(h.channels * (h.bits / 8));
    std::string out = "RIFF";
    Put32(out, std::uint32_t(h.riffSize >= 0 ? h.riffSize : 36 + std::int64_t(body.size())));
    out += "WAVEfmt ";
    Put32(out, std::uint32_t(h.fmtSize));
    Put16(out, h.format);
    Put16(out, h.channels);
    Put32(out, h.rate);
    Put32(out, h.rate * blockAlign);
    Put16(out, blockAlign);
    Put16(out, h.bits);
    out += "data";
    Put32(out, std::uint32_t(h.dataSize >= 0 ? h.dataSize : std::int64_t(body.size())));
    return out + body;
}

// `seconds` of a 1 kHz tone at `rate`, every channel the same, as `bits`-bit
// samples of `format` (8-bit PCM unsigned, as WAV stores it).
std::string Tone(double seconds, std::uint32_t rate, int channels, int bits, std::uint16_t format)
{
    std::string body;
    const auto frames = static_cast<std::int64_t>(seconds * rate);
    for (std::int64_t n = 0; n < frames; ++n) {
        const double x = 0.5 * std::sin(2.0 * M_PI * 1000.0 * double(n) / rate);
        for (int c = 0; c < channels; ++c) {
            if (format == IEEE_FLOAT) {
                const float f = float(x);
                body.append(reinterpret_cast<const char*>(&f), 4);
            } else if (bits == 8) {
                body.push_back(char(std::lrint(128 + 127 * x)));
            } else {
                const std::int64_t v = std::llround(x * double((std::int64_t(1) << (bits - 1)) - 1));
                for (int b = 0; b < bits; b += 8)
                    body.push_back(char((v >> b) & 0xff));
            }
        }
    }
    return body;
}

std::string Floats(std::initializer_list<float> values, int repeat)
{
    std::string body;
    for (int r = 0; r < repeat; ++r)
        for (float f : values)
            body.append(reinterpret_cast<const char*>(&f), 4);
    return body;
}

// An RF64 file of 16-bit frames whose data chunk is `dataBytes` long: the
// header only is written, the rest is a hole in a sparse file. (16-bit, not
// float: a float file is scanned whole for its peak when opened.)
void WriteSparseRf64(const fs::path& path, int channels, std::uint64_t dataBytes)
{
    std::string out = "RF64";
    Put32(out, 0xFFFFFFFFu);
    out += "WAVEds64";
    Put32(out, 28);
    Put64(out, 36 + 36 + dataBytes);          // RIFF size
    Put64(out, dataBytes);                    // data size
    Put64(out, dataBytes / (2u * channels));  // sample frames
    Put32(out, 0);                            // no table
    out += "fmt ";
    Put32(out, 16);
    Put16(out, PCM);
    Put16(out, std::uint16_t(channels));
    Put32(out, 9600);
    Put32(out, 9600u * 2u * channels);
    Put16(out, std::uint16_t(2 * channels));
    Put16(out, 16);
    out += "data";
    Put32(out, 0xFFFFFFFFu);
    std::ofstream(path, std::ios::binary) << out;
    fs::resize_file(path, out.size() + dataBytes);
}

class HostileWav : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("hostile_wav_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Replays `name` headless under a time limit; a hang shows as status 124.
    std::string ExpectWorksOrOneLineError(const std::string& name, int expectedStatus)
    {
        SCOPED_TRACE(name);
        const CommandResult r =
            RunCommand("cd '" + dir.string() + "' && timeout -k 5 120 '" SOUNDER_EXE "' --replay '" + name +
                       "' --headless --report out.csv");
        EXPECT_TRUE(r.status == 0 || r.status == 2) << "status " << r.status << ":\n" << r.output;
        EXPECT_EQ(r.status, expectedStatus) << r.output;
        if (r.status == 0) {
            EXPECT_NE(r.output.find("blocks processed:"), std::string::npos) << r.output;
            EXPECT_TRUE(fs::exists(dir / "out.csv"));
        } else {
            EXPECT_EQ(r.output.rfind("sounder: ", 0), 0u) << r.output;
            EXPECT_NE(r.output.find(name), std::string::npos) << r.output;
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
            EXPECT_FALSE(fs::exists(dir / "out.csv"));
        }
        EXPECT_FALSE(fs::exists(dir / "out.csv.part"));
        fs::remove(dir / "out.csv");
        return r.output;
    }
};

}  // namespace

TEST_F(HostileWav, EachFileWorksOrGetsItsOneLineError)
{
    const std::string tone = Tone(2.0, 9600, 1, 16, PCM);
    struct Case {
        const char* name;
        std::string bytes;
        int status;  // 0: replayed; 2: refused with one line
    };
    WavHeader zeroChannels;
    zeroChannels.channels = 0;
    WavHeader oneHertz;
    oneHertz.rate = 1;
    WavHeader tenMegahertz;
    tenMegahertz.rate = 10000000;
    WavHeader dataTooLong;
    dataTooLong.dataSize = 0x7FFFFFF0;
    WavHeader dataMaximal;
    dataMaximal.dataSize = 0xFFFFFFFF;
    dataMaximal.riffSize = 0xFFFFFFFF;
    WavHeader dataTooShort;
    dataTooShort.dataSize = 3;  // not even two whole samples
    WavHeader riffZero;
    riffZero.riffSize = 0;
    WavHeader fmtHuge;
    fmtHuge.fmtSize = 0xFFFFFFF0;
    WavHeader eightBit;
    eightBit.bits = 8;
    WavHeader float32;
    float32.format = IEEE_FLOAT;
    float32.bits = 32;
    WavHeader pcm24;
    pcm24.bits = 24;
    WavHeader channels32;
    channels32.channels = 32;
    WavHeader float48k = float32;
    float48k.rate = 48000;

    const Case cases[] = {
        {"plain.wav", Wav({}, tone), 0},
        {"data_length_past_the_end.wav", Wav(dataTooLong, tone), 0},
        {"all_lengths_maximal.wav", Wav(dataMaximal, tone), 0},
        {"data_length_short.wav", Wav(dataTooShort, tone), 0},
        {"riff_length_zero.wav", Wav(riffZero, tone), 0},
        {"fmt_length_huge.wav", Wav(fmtHuge, tone), 2},
        {"cut_in_the_header.wav", Wav({}, tone).substr(0, 30), 2},
        {"zero_channels.wav", Wav(zeroChannels, tone), 2},
        {"one_hertz.wav", Wav(oneHertz, tone), 2},
        {"ten_megahertz.wav", Wav(tenMegahertz, tone), 2},
        {"zero_length.wav", Wav({}, ""), 2},
        {"empty_file.wav", "", 2},
        {"eight_bit.wav", Wav(eightBit, Tone(2.0, 9600, 1, 8, PCM)), 0},
        {"float.wav", Wav(float32, Tone(2.0, 9600, 1, 32, IEEE_FLOAT)), 0},
        {"float_48k.wav", Wav(float48k, Tone(2.0, 48000, 1, 32, IEEE_FLOAT)), 0},
        {"float_nan_inf_huge.wav", Wav(float32, Floats({NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.5f}, 4000)), 0},
        {"float_nan_48k.wav", Wav(float48k, Floats({NAN, INFINITY, -1e30f, 0.25f}, 12000)), 0},
        {"pcm24.wav", Wav(pcm24, Tone(2.0, 9600, 1, 24, PCM)), 0},
        {"channels32.wav", Wav(channels32, Tone(2.0, 9600, 32, 16, PCM)), 0},
    };
    for (const Case& c : cases) {
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
        ExpectWorksOrOneLineError(c.name, c.status);
    }
}

// Past 4 GB the sizes no longer fit the 32-bit fields: the frame count comes
// from the ds64 chunk. (scripts/soak replays such a file to its end; reading
// 4 GB takes too long for every test run.)
TEST_F(HostileWav, SparseRf64PastFourGigabytesOpensWithItsWholeLength)
{
    const std::uint64_t dataBytes = (std::uint64_t(1) << 32) + 4096u * 2u;
    WriteSparseRf64(dir / "big.rf64.wav", 1, dataBytes);
    WavInput input;
    std::string error;
    ASSERT_TRUE(OpenWavInput(input, (dir / "big.rf64.wav").string(), 9600, error)) << error;
    EXPECT_EQ(input.fileFrames, std::int64_t(dataBytes / 2));
    EXPECT_EQ(ExpectedWavSamples(input), std::int64_t(dataBytes / 2));
    std::vector<std::int16_t> samples(8192, 1);
    EXPECT_EQ(ReadWavInput(input, samples.data(), samples.size()), samples.size());
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), 8192);
    CloseWavInput(input);

    // Cut short after its header: the replay reads what is there and ends.
    fs::resize_file(dir / "big.rf64.wav", 80 + 2 * 9600 * 2);
    ExpectWorksOrOneLineError("big.rf64.wav", 0);
}
