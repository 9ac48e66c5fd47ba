// The live mode's logic on the WAV-file backends: a recording captured block
// by block comes out through the channel after the queued silence, sample for
// sample; noise follows the running signal power; failures name the device.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/audio_wav.h"
#include "channel/channel_live.h"
#include "channel_measure.h"
#include "platform/wav_file.h"
#include "platform/wav_input.h"

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 9600;

class ChannelLiveTest : public ::testing::Test {
protected:
    fs::path dir;
    AudioDevice capture;
    AudioDevice playback;
    ChannelLive live;
    RadioSettings radio;  // off unless a test sets it
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("hf_channel_live_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::int16_t> Input(double seconds)
    {
        std::vector<std::int16_t> x(static_cast<std::size_t>(seconds * RATE));
        for (std::size_t n = 0; n < x.size(); ++n)
            x[n] = static_cast<std::int16_t>(std::lrint(8000.0 * std::sin(0.654 * static_cast<double>(n)) +
                                                        3000.0 * std::sin(0.21 * static_cast<double>(n))));
        return x;
    }

    // Runs the live loop from in.wav to out.wav until the input ends.
    std::vector<std::int16_t> RunLive(const std::vector<std::int16_t>& input, const ChannelParameters& parameters,
                                      bool noise, double snrDb)
    {
        std::string error;
        EXPECT_TRUE(WriteWavMono16((dir / "in.wav").string(), RATE, input, error)) << error;
        InitWavCapture(capture, (dir / "in.wav").string());
        InitWavPlayback(playback, (dir / "out.wav").string());
        InitChannelLive(live, parameters, noise, snrDb);
        EXPECT_TRUE(SetChannelLiveRadio(live, radio, 1, error)) << error;
        capture.onEvent = [this](const AudioEvent& e) { HandleLiveCaptureEvent(live, e); };
        playback.onEvent = [this](const AudioEvent& e) { HandleLivePlaybackEvent(live, e); };
        EXPECT_TRUE(StartChannelLive(live, capture, playback, error)) << error;
        for (int guard = 0; guard < 1000000 && !live.inputEnded && !live.failed; ++guard) {
            AudioDeliverEvents(playback);  // as a sound card's output takes buffers while capture fills them
            AudioDeliverEvents(capture);
        }
        StopChannelLive(live);
        std::vector<std::int16_t> out;
        EXPECT_TRUE(ReadWavFile((dir / "out.wav").string(), RATE, out, error)) << error;
        return out;
    }
};

ChannelParameters Fixed(const char* delayMs = "0")
{
    ChannelParameters p;
    p.sampleRate = RATE;
    p.paths = {PathSettings{std::atof(delayMs), 0.0, 0.0, 0.0}};
    return p;
}

TEST_F(ChannelLiveTest, FixedPathPlaysTheInputAfterTheQueuedSilence)
{
    const std::vector<std::int16_t> in = Input(3.0);
    const std::vector<std::int16_t> out = RunLive(in, Fixed("1.25"), false, 0.0);  // 12 samples
    EXPECT_FALSE(live.failed) << live.failure;
    EXPECT_EQ(live.dropped, 0);
    EXPECT_EQ(live.blocks, static_cast<std::int64_t>(in.size()) / live.blockSamples);
    const std::size_t lag =
        static_cast<std::size_t>(LIVE_PREFILL_BUFFERS * live.blockSamples + live.channel.latency + 12);
    ASSERT_EQ(out.size(), LIVE_PREFILL_BUFFERS * static_cast<std::size_t>(live.blockSamples) + in.size());
    for (std::size_t n = 0; n < lag; ++n)
        ASSERT_EQ(out[n], 0) << n;
    for (std::size_t n = lag; n < out.size(); ++n)
        ASSERT_EQ(out[n], in[n - lag]) << n;
    // The added latency: the silence, one block being captured, the channel's own.
    EXPECT_LT(static_cast<double>(lag + static_cast<std::size_t>(live.blockSamples)) / RATE, 0.25);
}

// The noise follows the signal power measured over the last seconds: on a
// steady input it is the stated SNR in 3 kHz, as in the file mode.
TEST_F(ChannelLiveTest, NoiseMeetsTheSnrOnASteadySignal)
{
    const std::vector<std::int16_t> in = Input(30.0);
    const std::vector<std::int16_t> out = RunLive(in, Fixed(), true, 12.0);
    const std::size_t lag = static_cast<std::size_t>(LIVE_PREFILL_BUFFERS * live.blockSamples + live.channel.latency);
    std::vector<double> noise;
    double signal = 0.0;
    for (std::size_t n = lag + 5 * RATE; n < out.size(); ++n) {  // once the power estimate has settled
        const double clean = in[n - lag] / 32768.0;
        noise.push_back(out[n] / 32768.0 - clean);
        signal += clean * clean;
    }
    signal /= static_cast<double>(noise.size());
    const double snr = 10.0 * std::log10(signal / channel_measure::BandPower(noise, RATE, 300.0, 3300.0));
    EXPECT_NEAR(snr, 12.0, 0.3);
}

TEST_F(ChannelLiveTest, DevicesThatCannotOpenAreNamed)
{
    InitChannelLive(live, Fixed(), false, 0.0);
    InitWavCapture(capture, (dir / "missing.wav").string());
    InitWavPlayback(playback, (dir / "out.wav").string());
    std::string error;
    EXPECT_FALSE(StartChannelLive(live, capture, playback, error));
    EXPECT_NE(error.find("input: "), std::string::npos) << error;
    EXPECT_NE(error.find("missing.wav"), std::string::npos) << error;
    StopChannelLive(live);

    AudioDevice capture2;
    AudioDevice playback2;
    InitChannelLive(live, Fixed(), false, 0.0);
    const std::vector<std::int16_t> silence(960, 0);
    ASSERT_TRUE(WriteWavMono16((dir / "in.wav").string(), RATE, silence, error)) << error;
    InitWavCapture(capture2, (dir / "in.wav").string());
    InitWavPlayback(playback2, (dir / "no" / "out.wav").string());
    EXPECT_FALSE(StartChannelLive(live, capture2, playback2, error));
    EXPECT_NE(error.find("output: "), std::string::npos) << error;
    EXPECT_NE(error.find("no/out.wav"), std::string::npos) << error;
    StopChannelLive(live);
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    EXPECT_FALSE(fs::exists(dir / "no"));
}

}  // namespace

// Live, the radio follows the channel as in the file mode: a carrier at the
// beacon's running power and a DC offset at the sound card.
TEST_F(ChannelLiveTest, TheRadioStageRunsLive)
{
    radio.carrierOn = true;
    radio.carrierHz = 1900.0;
    radio.carrierDb = 0.0;
    radio.dcOffset = 0.05;
    const std::vector<std::int16_t> in = Input(20.0);
    const std::vector<std::int16_t> out = RunLive(in, Fixed(), false, 0.0);
    const std::size_t lag = static_cast<std::size_t>(LIVE_PREFILL_BUFFERS * live.blockSamples + live.channel.latency);
    std::vector<double> added;
    double signal = 0.0, mean = 0.0;
    for (std::size_t n = lag + 5 * RATE; n < lag + 15 * RATE; ++n) {
        const double clean = in[n - lag] / 32768.0;
        added.push_back(out[n] / 32768.0 - clean);
        signal += clean * clean;
        mean += added.back();
    }
    signal /= static_cast<double>(added.size());
    EXPECT_NEAR(mean / static_cast<double>(added.size()), 0.05, 1e-3);
    const double amplitude = std::abs(channel_measure::ToneGain(added, 1900.0, RATE, 1.0, added.size())[0]);
    EXPECT_NEAR(amplitude, std::sqrt(2.0 * signal), 0.03 * std::sqrt(2.0 * signal));
}
