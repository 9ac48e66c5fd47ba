// Playback of a channel recording: the played channel's taps, measured with a
// probe of the system's own pulse, against the recorded ones, frame by frame
// and between frames; noise-only taps left out; the file mode's refusals and
// notes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sndfile.h>
#include <unistd.h>

#include "channel/channel_command_line.h"
#include "channel/channel_file.h"
#include "channel/channel_playback.h"
#include "channel_record/channel_record_file.h"
#include "test_fft.h"

namespace fs = std::filesystem;
using Cx = std::complex<double>;

namespace {

constexpr double RATE = 9600.0;
constexpr double CARRIER = 1800.0;
constexpr int TAPS = 62;
constexpr int CENTRE = 30;
constexpr int FRAME = 1024;  // samples a frame
constexpr double PERIOD = FRAME / RATE;
constexpr int MARGIN = 8;  // taps of margin the playback puts before the first frame's span
constexpr double T0 = 1.8e9;

struct TempFolder {
    fs::path path = fs::temp_directory_path() / ("channel-playback-test-" + std::to_string(::getpid()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The test's system pulse, x in taps: a spectrum flat to 0.2 cycles a tap
// (960 Hz) falling as a raised cosine to nothing at 0.3 (1440 Hz), like the
// beacon's: the probe at the carrier has nothing at negative frequencies,
// and the pulse nothing where the playback's division lets the spectrum go.
double Spectrum(double f)
{
    f = std::fabs(f);
    return f <= 0.2 ? 1.0 : f >= 0.3 ? 0.0 : 0.5 * (1 + std::cos(M_PI * (f - 0.2) / 0.1));
}

double Pulse(double x)
{
    constexpr int STEPS = 300;
    double sum = 0.0;
    for (int i = 0; i < STEPS; ++i) {
        const double f = (i + 0.5) * 0.3 / STEPS;
        sum += Spectrum(f) * std::cos(2 * M_PI * f * x);
    }
    return sum / (STEPS * 0.25 / 0.3);  // 1 at 0: ∫ of the spectrum over 0..0.3 is 0.25
}

// Nearest image of a cyclic lag.
double Cyclic(double x) { return x - TAPS * std::round(x / TAPS); }

// Two paths 2 ms apart, each a sum of seeded tones within ±0.5 Hz: a slowly
// fading gain of mean power 1 and 0.5.
struct Channel {
    double delay[2] = {20.3, 29.9};  // taps
    std::vector<double> hz[2];
    std::vector<Cx> weight[2];
    double offsetHz = 12.5;  // a carrier offset beyond the frames' ±4.7 Hz
};

Channel MakeChannel(unsigned seed)
{
    Channel c;
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> hz(-0.5, 0.5), turn(0.0, 2 * M_PI);
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < 8; ++i) {
            c.hz[p].push_back(hz(random));
            c.weight[p].push_back(std::polar(std::sqrt((p == 0 ? 1.0 : 0.5) / 8), turn(random)));
        }
    return c;
}

Cx Gain(const Channel& c, int p, double t)
{
    Cx sum = 0.0;
    for (std::size_t i = 0; i < c.hz[p].size(); ++i)
        sum += c.weight[p][i] * std::polar(1.0, 2 * M_PI * c.hz[p][i] * t);
    return sum;
}

// The recorded taps of frame f (carrier turn included), without noise.
std::vector<Cx> FrameTaps(const Channel& c, int f)
{
    const double t = f * PERIOD;
    std::vector<Cx> taps(TAPS);
    for (int k = 0; k < TAPS; ++k)
        for (int p = 0; p < 2; ++p)
            taps[k] += Gain(c, p, t) * Pulse(Cyclic(k - c.delay[p]));
    for (Cx& v : taps)
        v *= std::polar(1.0, 2 * M_PI * c.offsetHz * t);
    return taps;
}

ChannelRecordSettings Settings()
{
    ChannelRecordSettings s;
    s.sampleRateHz = RATE;
    s.carrierHz = CARRIER;
    s.tapSpacingS = 2 / RATE;
    s.framePeriodS = PERIOD;
    s.tapCount = TAPS;
    s.pulseCentre = CENTRE;
    for (int k = 0; k < TAPS; ++k)
        s.systemPulse.push_back(Pulse(k - CENTRE));
    s.producer = "channel_playback_tests";
    return s;
}

// `frames` frames of the channel, with complex noise of power `noise` a tap.
void WriteRecording(const fs::path& path, const Channel& c, int frames, double noise, double spreadHz = 0.3)
{
    ChannelRecordWriter writer;
    std::string error;
    ASSERT_TRUE(OpenChannelRecordWriter(writer, path, Settings(), error)) << error;
    std::mt19937_64 random(99);
    std::normal_distribution<double> normal(0.0, std::sqrt(noise / 2));
    for (int f = 0; f < frames; ++f) {
        ChannelFrame frame;
        frame.utcSeconds = T0 + f * PERIOD;
        frame.firstTapMs = 40.0;
        frame.referenceHz = c.offsetHz;
        frame.noisePower = noise;
        frame.snrDb = 17.0 + (f % 2);
        frame.carrierOffsetHz = c.offsetHz;
        frame.dopplerSpreadHz = spreadHz;
        frame.state = ChannelFrameState::Tracking;
        for (const Cx& v : FrameTaps(c, f))
            frame.taps.push_back({v.real() + normal(random), v.imag() + normal(random)});
        ASSERT_TRUE(AppendChannelFrame(writer, frame, error)) << error;
    }
    ASSERT_TRUE(CloseChannelRecordWriter(writer, error)) << error;
}

// One probe pulse at the carrier at the start of every frame.
std::vector<double> Probe(int frames)
{
    std::vector<double> x(static_cast<std::size_t>(frames) * FRAME, 0.0);
    for (int k = 0; k < frames; ++k)
        for (int d = -40; d <= 40; ++d) {
            const long n = static_cast<long>(k) * FRAME + d;
            if (n >= 0 && n < static_cast<long>(x.size()))
                x[n] += Pulse(d / 2.0) * std::cos(2 * M_PI * CARRIER * d / RATE);
        }
    return x;
}

// The playback's output for `input`, lined up with it.
std::vector<double> Play(const fs::path& recording, const std::vector<double>& input)
{
    ChannelPlayback playback;
    PlaybackOptions options;
    options.path = recording;
    std::string error;
    EXPECT_TRUE(InitChannelPlayback(playback, options, RATE, error)) << error;
    std::vector<double> in = input, out(input.size() + playback.latency);
    in.resize(out.size(), 0.0);
    EXPECT_TRUE(ProcessChannelPlayback(playback, in.data(), out.data(), in.size())) << playback.error;
    FreeChannelPlayback(playback);
    out.erase(out.begin(), out.begin() + (out.size() - input.size()));
    return out;
}

// The output mixed down from the carrier: its analytic signal (by FFT) over e^{2πi·fc·n}.
std::vector<Cx> Baseband(const std::vector<double>& y)
{
    std::size_t n = 1;
    while (n < 2 * y.size())
        n *= 2;
    std::vector<Cx> a(n, 0.0);
    for (std::size_t i = 0; i < y.size(); ++i)
        a[i] = y[i];
    TestFft(a);
    for (std::size_t i = 1; i < n / 2; ++i)
        a[i] *= 2.0;
    for (std::size_t i = n / 2 + 1; i < n; ++i)
        a[i] = 0.0;
    TestFft(a, true);
    std::vector<Cx> b(y.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        b[i] = a[i] * std::polar(1.0, -2 * M_PI * CARRIER * static_cast<double>(i) / RATE);
    return b;
}

// What the playback promises at time t for recorded tap j: the paths' gains
// interpolated linearly between the frames, the carrier's turn continuous.
Cx Expected(const Channel& c, int j, double t)
{
    const int f = static_cast<int>(std::floor(t / PERIOD));
    const double u = t / PERIOD - f;
    Cx sum = 0.0;
    for (int p = 0; p < 2; ++p) {
        const Cx gain = (1 - u) * Gain(c, p, f * PERIOD) + u * Gain(c, p, (f + 1) * PERIOD);
        sum += gain * Pulse(Cyclic(j - c.delay[p]));
    }
    return sum * std::polar(1.0, 2 * M_PI * c.offsetHz * t);
}

}  // namespace

TEST(ChannelPlayback, PlayedTapsAreTheRecordedOnes)
{
    TempFolder folder;
    const Channel c = MakeChannel(5);
    const int frames = 120;  // 12.8 s
    WriteRecording(folder.path / "c.h5", c, frames, 0.0);
    const std::vector<Cx> y = Baseband(Play(folder.path / "c.h5", Probe(frames - 1)));
    // Every tap of every probe after the first two and before the last.
    double error = 0.0, power = 0.0, played[2] = {0, 0}, recorded[2] = {0, 0};
    for (int k = 2; k < frames - 3; ++k)
        for (int j = 0; j < TAPS; ++j) {
            const int n = k * FRAME + 2 * (MARGIN + j);
            const Cx want = Expected(c, j, n / RATE);
            error += std::norm(y[n] - want);
            power += std::norm(want);
            // The paths' own taps: played power and the promised.
            for (int p = 0; p < 2; ++p)
                if (j == static_cast<int>(std::lround(c.delay[p]))) {
                    played[p] += std::norm(y[n]);
                    recorded[p] += std::norm(want);
                }
        }
    EXPECT_LT(10 * std::log10(error / power), -35.0) << 10 * std::log10(error / power);
    for (int p = 0; p < 2; ++p)
        EXPECT_NEAR(10 * std::log10(played[p] / recorded[p]), 0.0, 0.05) << p;
}

TEST(ChannelPlayback, NoiseOnlyTapsAreLeftOut)
{
    TempFolder folder;
    const Channel c = MakeChannel(6);
    const int frames = 256;
    const double noise = 1e-3;  // a tap's noise power, 30 dB under the strongest path
    WriteRecording(folder.path / "n.h5", c, frames, noise);
    const std::vector<Cx> y = Baseband(Play(folder.path / "n.h5", Probe(frames - 1)));
    // Taps 10 or more from either path hold only noise in the recording.
    double far = 0.0;
    int count = 0;
    for (int k = 2; k < frames - 3; ++k)
        for (int j = 0; j < TAPS; ++j)
            if (std::fabs(Cyclic(j - c.delay[0])) >= 10 && std::fabs(Cyclic(j - c.delay[1])) >= 10) {
                far += std::norm(y[k * FRAME + 2 * (MARGIN + j)]);
                ++count;
            }
    ASSERT_GT(count, 1000);
    // Kept, they would play at the recorded noise power; a tenth of it at
    // most is left (the masked taps' own noise spread by the division).
    EXPECT_LT(far / count, noise / 10);
}

namespace {

void WriteWav(const fs::path& path, const std::vector<double>& x)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(RATE);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_write_double(file, x.data(), static_cast<sf_count_t>(x.size()));
    sf_close(file);
}

struct FileRun {
    bool ok = false;
    std::string error;
    FileRunResult result;
};

FileRun RunFile(const std::vector<std::string>& args)
{
    FileRun run;
    ChannelOptions options;
    if (!ParseChannelCommandLine(args, options, run.error))
        return run;
    run.ok = RunChannelOnFile(options, 1, run.result, run.error);
    return run;
}

bool Contains(const std::vector<std::string>& notes, const std::string& words)
{
    for (const std::string& note : notes)
        if (note.find(words) != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST(ChannelPlayback, TheFileModeTellsWhatItPlaysAndRefusesWhatItCannot)
{
    TempFolder folder;
    const std::string recording = folder.path / "r.h5", fast = folder.path / "fast.h5";
    const std::string in = folder.path / "in.wav", out = folder.path / "out.wav";
    WriteRecording(recording, MakeChannel(7), 30, 1e-4);  // 3.2 s
    WriteRecording(fast, MakeChannel(7), 30, 1e-4, 6.0);
    WriteWav(in, std::vector<double>(static_cast<std::size_t>(5 * RATE), 0.0));  // 5 s

    FileRun run = RunFile({in, out, "--playback", recording});
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "the input lasts 5.0 s but " + recording + " holds 3.2 s from the start (--loop repeats it)");
    EXPECT_FALSE(fs::exists(out));

    run = RunFile({in, out, "--playback", recording, "--loop"});
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.result.outputSamples, static_cast<std::int64_t>(5 * RATE));
    // The recorded SNR: frames alternate 17 and 18 dB.
    EXPECT_TRUE(Contains(run.result.notes, "noise at the recorded SNR, 17.5 dB")) << run.result.notes.size();
    EXPECT_FALSE(Contains(run.result.notes, "warning"));

    run = RunFile({in, out, "--playback", fast, "--loop", "--snr", "10"});
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_FALSE(Contains(run.result.notes, "recorded SNR"));
    EXPECT_TRUE(Contains(run.result.notes, "warning: the recorded Doppler spread of 6.0 Hz"));

    run = RunFile({in, out, "--playback", recording, "--start", "2020-01-01T00:00:00Z"});
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.error.find("--start 2020-01-01T00:00:00.000Z lies outside " + recording), std::string::npos)
        << run.error;

    run = RunFile({in, out, "--playback", folder.path / "missing.h5"});
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.error.find("no such file"), std::string::npos) << run.error;
    run = RunFile({in, out, "--playback", in});
    EXPECT_NE(run.error.find("not a channel recording"), std::string::npos) << run.error;

    for (const auto& args : std::vector<std::vector<std::string>>{
             {in, out, "--playback", recording, "--preset", "ccir-good"},
             {in, out, "--loop"},
             {"--input-device", "a", "--output-device", "b", "--playback", recording}}) {
        run = RunFile(args);
        EXPECT_FALSE(run.ok);
        EXPECT_FALSE(run.error.empty());
    }
}
