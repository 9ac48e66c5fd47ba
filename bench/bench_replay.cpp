// The headless replay as a user runs it: `sounder --replay rx.wav --headless
// --dfe on --crc on --report rx.csv --threads N`, through RunHeadlessReplay
// (file reader, capture ring, resampler, receive chain on N threads, report).
// Arguments: Kalman length, threads, recording seconds, clock correction
// [ppm] (not 0: the measurement's own interpolated copy runs too). The recording: the
// beacon through two fixed paths (the second 19 samples, about 2 ms, later
// and 6 dB down), 1.5 Hz carrier offset, 20 dB SNR in 3 kHz.
// realtime = recording seconds per wall-clock second; peak_rss_MB = the
// process's peak resident memory (the recordings are made in a child process).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "beacon_recording.h"
#include "command_line.h"
#include "headless_replay.h"
#include "wav_file.h"

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 9600;
constexpr int ECHO_SAMPLES = 19;
constexpr double ECHO_AMPLITUDE = 0.5;
constexpr double SNR_DB = 20.0;

void WriteTwoPathRecording(const fs::path& path, int seconds)
{
    Settings tx;
    tx.sampleRate = RATE;
    tx.carrierFrequency = 1801.5;  // the channel's carrier offset
    tx.messageText = "DE TEST BEACON";
    const std::int64_t silence = 6000;  // the beacon's silent start-up buffers, left out
    const BeaconRecording beacon = RenderBeaconRecording(tx, silence + static_cast<std::int64_t>(seconds) * RATE);
    const std::size_t n = beacon.samples.size() - static_cast<std::size_t>(silence);
    std::vector<double> rx(n);
    double power = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double direct = beacon.samples[silence + i];
        const double echo = i >= ECHO_SAMPLES ? beacon.samples[silence + i - ECHO_SAMPLES] : 0.0;
        rx[i] = direct + ECHO_AMPLITUDE * echo;
        power += rx[i] * rx[i];
    }
    power /= static_cast<double>(n);
    // White noise over 0..4800 Hz, of which 3000/4800 falls in 3 kHz.
    const double sigma = std::sqrt(power / std::pow(10.0, SNR_DB / 10.0) * (RATE / 2.0) / 3000.0);
    std::mt19937 random(600);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<std::int16_t> pcm(n);
    for (std::size_t i = 0; i < n; ++i)
        pcm[i] = static_cast<std::int16_t>(std::lrint(std::fmax(-32768.0, std::fmin(32767.0, rx[i] + noise(random)))));
    std::string error;
    if (!WriteWavMono16(path.string(), RATE, pcm, error))
        std::fprintf(stderr, "bench_replay: %s\n", error.c_str());
}

// The recordings, made once in a child process so that their buffers do not
// count in this process's peak memory; removed at exit.
struct Recordings {
    fs::path dir = fs::temp_directory_path() / ("bench_replay_" + std::to_string(::getpid()));
    Recordings()
    {
        fs::create_directories(dir);
        const pid_t child = ::fork();
        if (child == 0) {
            for (int seconds : {20, 60, 600})
                WriteTwoPathRecording(Path(seconds), seconds);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    ~Recordings()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path Path(int seconds) const { return dir / ("two_path_" + std::to_string(seconds) + "s.wav"); }
};

const Recordings& TheRecordings()
{
    static const Recordings recordings;
    return recordings;
}

void BM_HeadlessReplay(benchmark::State& state)
{
    const int kalmanLength = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int seconds = static_cast<int>(state.range(2));
    const auto ppm = std::to_string(state.range(3));
    const Recordings& recordings = TheRecordings();
    const fs::path settings = recordings.dir / ("K" + std::to_string(kalmanLength) + ".SET");
    const fs::path report = recordings.dir / "report.csv";
    SounderOptions options;
    std::string error;
    if (!ParseSounderCommandLine({"--replay", recordings.Path(seconds).string(), "--headless", "--settings",
                                  settings.string(), "--report", report.string(), "--dfe", "on", "--crc", "on",
                                  "--threads", std::to_string(threads), "--clock-offset-ppm", ppm},
                                 options, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::FILE* summary = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(settings, std::ios::binary)
            << "9600\r\n1800\r\nDE TEST BEACON\r\n" << kalmanLength << "\r\n1\r\n0\r\n";
        state.ResumeTiming();
        if (RunHeadlessReplay(options, summary, stderr) != 0)
            state.SkipWithError("the replay failed");
    }
    std::fclose(summary);
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(seconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

BENCHMARK(BM_HeadlessReplay)
    ->ArgNames({"K", "threads", "seconds", "ppm"})
    ->Args({20, 1, 600, 0})
    ->Args({20, 2, 600, 0})
    ->Args({20, 1, 600, 120})
    ->Args({20, 2, 600, 120})
    ->Args({200, 1, 60, 0})
    ->Args({200, 2, 60, 0})
    ->Args({513, 1, 20, 0})
    ->Args({513, 2, 20, 0})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
