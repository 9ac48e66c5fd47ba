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
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "beacon/beacon_recording.h"
#include "sounder/app/command_line.h"
#include "sounder/app/headless_replay.h"
#include "platform/wav_file.h"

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

// CPU time of every thread of this process so far [s]: on a shared machine
// the wall clock says more about the neighbours than about the replay.
double ProcessCpuSeconds()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

const Recordings& TheRecordings()
{
    static const Recordings recordings;
    return recordings;
}

// The replay at the state's arguments, with `extra` options.
void RunReplayBenchmark(benchmark::State& state, const std::vector<std::string>& extra)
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
    std::vector<std::string> args = {"--replay",
                                     recordings.Path(seconds).string(),
                                     "--headless",
                                     "--settings",
                                     settings.string(),
                                     "--report",
                                     report.string(),
                                     "--dfe",
                                     "on",
                                     "--crc",
                                     "on",
                                     "--threads",
                                     std::to_string(threads),
                                     "--clock-offset-ppm",
                                     ppm};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!ParseSounderCommandLine(args, options, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::FILE* summary = std::fopen("/dev/null", "w");
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(settings, std::ios::binary) << "9600\r\n1800\r\nDE TEST BEACON\r\n"
                                                  << kalmanLength << "\r\n1\r\n0\r\n";
        state.ResumeTiming();
        const double before = ProcessCpuSeconds();
        if (RunHeadlessReplay(options, summary, stderr) != 0)
            state.SkipWithError("the replay failed");
        cpu += ProcessCpuSeconds() - before;
    }
    std::fclose(summary);
    state.counters["process_cpu_s"] = cpu / static_cast<double>(state.iterations());
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(seconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_HeadlessReplay(benchmark::State& state) { RunReplayBenchmark(state, {}); }

// The same writing a channel recording (--channel-out): compare with
// BM_HeadlessReplay at the same arguments.
void BM_HeadlessReplayChannelOut(benchmark::State& state)
{
    RunReplayBenchmark(state, {"--channel-out", (TheRecordings().dir / "channel.h5").string()});
}

// A mosquitto broker on a free loopback port with a subscriber taking
// everything, as a collector would; both stopped at exit.
struct LoopbackBroker {
    int port = 0;
    pid_t broker = -1, subscriber = -1;
    explicit LoopbackBroker(const fs::path& dir)
    {
        port = 20000 + ::getpid() % 20000;
        const fs::path conf = dir / "mosquitto.conf";
        std::ofstream(conf) << "listener " << port << " 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n";
        broker = Start({"/usr/sbin/mosquitto", "-c", conf.string()});
        ::usleep(300000);
        subscriber = Start({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-q", "1", "-t", "#"});
        ::usleep(300000);
    }
    ~LoopbackBroker()
    {
        for (pid_t pid : {subscriber, broker})
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
    }
    static pid_t Start(std::vector<std::string> args)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }
};

// The same replay publishing every block and minute to the broker (QoS 1,
// through the spool), the last acknowledgement awaited: compare with
// BM_HeadlessReplay at the same arguments.
void BM_HeadlessReplayPublishing(benchmark::State& state)
{
    const int kalmanLength = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int seconds = static_cast<int>(state.range(2));
    const Recordings& recordings = TheRecordings();
    static const LoopbackBroker broker(recordings.dir);
    const fs::path settings = recordings.dir / ("K" + std::to_string(kalmanLength) + ".SET");
    const fs::path report = recordings.dir / "report.csv";
    const fs::path spool = recordings.dir / "spool";
    SounderOptions options;
    std::string error;
    if (!ParseSounderCommandLine({"--replay", recordings.Path(seconds).string(), "--headless", "--settings",
                                  settings.string(), "--report", report.string(), "--dfe", "on", "--crc", "on",
                                  "--threads", std::to_string(threads), "--publish",
                                  "mqtt://127.0.0.1:" + std::to_string(broker.port) + "/bench", "--station", "B3NCH",
                                  "--publish-spool", spool.string()},
                                 options, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::FILE* summary = std::fopen("/dev/null", "w");
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(spool);
        std::ofstream(settings, std::ios::binary) << "9600\r\n1800\r\nDE TEST BEACON\r\n"
                                                  << kalmanLength << "\r\n1\r\n0\r\n";
        state.ResumeTiming();
        // A message on the error stream is the broker's absence or a message kept: no fair figure.
        std::FILE* err = std::tmpfile();
        const double before = ProcessCpuSeconds();
        if (RunHeadlessReplay(options, summary, err) != 0 || std::ftell(err) != 0)
            state.SkipWithError("the replay failed or did not publish everything");
        cpu += ProcessCpuSeconds() - before;
        std::fclose(err);
    }
    std::fclose(summary);
    state.counters["process_cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(seconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_HeadlessReplayPublishing)
    ->ArgNames({"K", "threads", "seconds"})
    ->Args({20, 1, 600})
    ->Args({20, 2, 600})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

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

BENCHMARK(BM_HeadlessReplayChannelOut)
    ->ArgNames({"K", "threads", "seconds", "ppm"})
    ->Args({20, 1, 600, 0})
    ->Args({20, 2, 600, 0})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
