// The channel simulator's cost: a block of 9600 Hz audio through two fading
// paths (ccir-poor: 2 ms, 1 Hz, and high-latitude-disturbed: 7 ms, 30 Hz)
// with noise, and the stages alone. realtime = audio seconds per processing
// second on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <filesystem>
#include <random>
#include <string>

#include <unistd.h>

#include "channel/analytic_signal.h"
#include "channel/channel_playback.h"
#include "channel/channel_noise.h"
#include "channel/channel_presets.h"
#include "channel/fading_process.h"
#include "channel/watterson_channel.h"
#include "channel_record/channel_record_file.h"

namespace {

// Every benchmark here runs at this rate, and Realtime divides processed samples by it to get
// seconds of audio.
constexpr double RATE = 9600.0;
// Each per-block benchmark handles this many samples per iteration, so the counters below count
// 240 samples for every iteration.
constexpr std::size_t BLOCK = 240;  // the live mode's 25 ms

// A fixed cosine at amplitude 0.1, the same on each call, so every benchmark processes identical
// input.
std::vector<double> ToneBlock()
{
    std::vector<double> x(BLOCK);
    for (std::size_t n = 0; n < BLOCK; ++n)
        x[n] = 0.1 * std::cos(0.37 * static_cast<double>(n));
    return x;
}

// Turns iterations into rates: e.g. 40,000 iterations of 240 samples are 9.6 million samples, 1000
// s of audio; kIsRate then divides by the run's time, so 1000 s in 2 s gives realtime 500.
void Realtime(benchmark::State& state)
{
    const double samples = static_cast<double>(BLOCK) * static_cast<double>(state.iterations());
    state.counters["realtime"] = benchmark::Counter(samples / RATE, benchmark::Counter::kIsRate);
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
}

// The whole channel of the file and live modes: two fading paths, then noise.
void BM_TwoFadingPathsAndNoise(benchmark::State& state, const char* presetName)
{
    ChannelParameters parameters;
    parameters.sampleRate = RATE;
    // The name must match a preset, as the lookup's result is dereferenced directly.
    parameters.paths = PresetPaths(*FindChannelPreset(presetName));
    // Fixed seeds make each run draw the same fading gains and the same noise.
    parameters.seed = 1;
    WattersonChannel channel;
    InitWattersonChannel(channel, parameters);
    ChannelNoise noise;
    InitChannelNoise(noise, 1);
    noise.sigma = NoiseSigmaForSnr(0.005, 10.0, RATE);
    const std::vector<double> in = ToneBlock();
    std::vector<double> out(BLOCK);
    // Each iteration is one block through both fading paths, then noise added in place on that
    // output.
    for (auto _ : state) {
        ProcessWattersonChannel(channel, in.data(), out.data(), BLOCK);
        AddChannelNoise(noise, out.data(), BLOCK);
        benchmark::DoNotOptimize(out.data());
    }
    Realtime(state);
}
// One registration per preset; the first label becomes part of the reported benchmark name.
BENCHMARK_CAPTURE(BM_TwoFadingPathsAndNoise, ccir_poor, "ccir-poor");
BENCHMARK_CAPTURE(BM_TwoFadingPathsAndNoise, high_latitude_disturbed, "high-latitude-disturbed");

void BM_AnalyticSignal(benchmark::State& state)
{
    AnalyticSignal analytic;
    InitAnalyticSignal(analytic, RATE);
    const std::vector<double> in = ToneBlock();
    std::vector<Complex> out(BLOCK);
    for (auto _ : state) {
        ProcessAnalyticSignal(analytic, in.data(), out.data(), BLOCK);
        benchmark::DoNotOptimize(out.data());
    }
    Realtime(state);
}
BENCHMARK(BM_AnalyticSignal);

void BM_FadingGains(benchmark::State& state)
{
    FadingProcess fading;
    // The registered argument, 1 or 30, goes in as the first value; the others stay fixed for both
    // runs.
    InitFadingProcess(fading, static_cast<double>(state.range(0)), RATE, 1, 1);
    std::vector<Complex> gains(BLOCK);
    for (auto _ : state) {
        NextFadingGains(fading, gains.data(), BLOCK);
        benchmark::DoNotOptimize(gains.data());
    }
    Realtime(state);
}
BENCHMARK(BM_FadingGains)->Arg(1)->Arg(30);

void BM_Noise(benchmark::State& state)
{
    ChannelNoise noise;
    InitChannelNoise(noise, 1);
    // Sigma is set directly; the buffer starts at zero, so only the noise generation and addition
    // are timed.
    noise.sigma = 0.01;
    std::vector<double> out(BLOCK);
    for (auto _ : state) {
        AddChannelNoise(noise, out.data(), BLOCK);
        benchmark::DoNotOptimize(out.data());
    }
    Realtime(state);
}
BENCHMARK(BM_Noise);

}  // namespace

// Playback of a channel recording: two paths 2 ms apart fading at about
// 1 Hz, the taps 30 dB over their noise, 1000 frames looped, in the file
// mode's pieces of 16,384 samples.
std::string WriteBenchRecording()
{
    // The process id in the name keeps concurrent runs from writing the same temporary file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("bench-playback-" + std::to_string(::getpid()) + ".h5")).string();
    ChannelRecordSettings s;
    s.tapSpacingS = 2 / RATE;
    // One frame per 1024 samples at RATE, so the 1000 frames below span about 107 s before the
    // loop repeats.
    s.framePeriodS = 1024 / RATE;
    s.tapCount = 62;
    s.pulseCentre = 30;
    for (int k = 0; k < 62; ++k)
        s.systemPulse.push_back(std::exp(-0.5 * (k - 30) * (k - 30) / 1.44));
    ChannelRecordWriter writer;
    std::string error;
    OpenChannelRecordWriter(writer, path, s, error);
    std::mt19937_64 random(1);
    std::normal_distribution<double> normal(0.0, std::sqrt(0.5e-3));
    for (int f = 0; f < 1000; ++f) {
        ChannelFrame frame;
        frame.utcSeconds = 1.8e9 + f * s.framePeriodS;
        frame.firstTapMs = 40;
        frame.noisePower = 1e-3;
        frame.referenceHz = 0.3;
        frame.state = ChannelFrameState::Tracking;
        const double t = f * s.framePeriodS;
        for (int k = 0; k < 62; ++k) {
            // Two copies of the pulse shifted circularly by 10 taps each way, the second scaled by
            // 0.7; a peaks at tap 20, where it reads pulse[30] = 1, and b peaks at tap 40.
            const double a = s.systemPulse[(k + 10) % 62], b = 0.7 * s.systemPulse[(k + 62 - 10) % 62];
            // Each path turns at its own rate, +0.5 and -0.4 cycles per second of frame time, with
            // independent Gaussian noise on the real and imaginary parts.
            frame.taps.push_back(
                {a * std::cos(2 * M_PI * 0.5 * t) + b * std::cos(-2 * M_PI * 0.4 * t) + normal(random),
                 a * std::sin(2 * M_PI * 0.5 * t) + b * std::sin(-2 * M_PI * 0.4 * t) + normal(random)});
        }
        AppendChannelFrame(writer, frame, error);
    }
    CloseChannelRecordWriter(writer, error);
    return path;
}

void BM_Playback(benchmark::State& state)
{
    const std::string path = WriteBenchRecording();
    ChannelPlayback playback;
    PlaybackOptions options;
    options.path = path;
    options.loop = true;
    std::string error;
    if (!InitChannelPlayback(playback, options, RATE, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The piece size the header names for the file mode; realtime here counts 16,384 samples per
    // iteration instead of BLOCK.
    constexpr std::size_t PIECE = 16384;
    std::vector<double> in(PIECE), out(PIECE);
    for (std::size_t n = 0; n < PIECE; ++n)
        in[n] = 0.1 * std::cos(0.37 * static_cast<double>(n));
    for (auto _ : state) {
        ProcessChannelPlayback(playback, in.data(), out.data(), PIECE);
        benchmark::DoNotOptimize(out.data());
    }
    const double samples = static_cast<double>(PIECE) * static_cast<double>(state.iterations());
    state.counters["realtime"] = benchmark::Counter(samples / RATE, benchmark::Counter::kIsRate);
    // Freed and the temporary recording deleted only after timing has ended.
    FreeChannelPlayback(playback);
    std::filesystem::remove(path);
}
// Reported in milliseconds, as each iteration processes a whole 16,384-sample piece.
BENCHMARK(BM_Playback)->Unit(benchmark::kMillisecond);
