/*
 * Runs the channel live between two sound-card devices under a Qt event loop, and lists the
 * available devices. RunLiveChannel builds the parameters, sets up the live state and its radio,
 * opens capture and playback, and routes each device's events to the live handlers. The loop ends
 * on a termination signal, after options.seconds, or when a handler marks the run failed; after it
 * the devices are stopped and the run's summary and processor load are printed.
 */
#include "channel/live_shell.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "platform/audio_soundcard.h"
#include "channel/channel_live.h"
#include "common/settings_file.h"
#include "platform/run_end.h"
#include "platform/termination_signal.h"

namespace {

// "default" names the system's own device, which the backend takes as empty.
std::string DeviceName(const std::string& name) { return name == "default" ? std::string() : name; }

// std::clock counts the process's processor time, not wall time; set against elapsed time it gives
// the share of a core used.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int RunLiveChannel(const ChannelOptions& options, std::uint64_t seed, int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A positive rate from the command line wins; otherwise the sample rate from the saved
    // settings is used.
    const std::int32_t rate = options.rate > 0 ? options.rate : LoadBeaconSettings().sampleRate;
    ChannelParameters parameters;
    std::string error;
    if (!MakeChannelParameters(options, rate, seed, parameters, error)) {
        std::fprintf(stderr, "hf-channel: %s\n", error.c_str());
        return 2;
    }
    auto live = std::make_unique<ChannelLive>();
    InitChannelLive(*live, parameters, options.noise, options.snrDb);
    SetChannelLiveRadio(*live, options.radio, seed, error);  // MakeChannelParameters checked it
    AudioDevice capture;
    AudioDevice playback;
    InitSoundCardAudio(capture, DeviceName(options.inputDevice));
    InitSoundCardAudio(playback, DeviceName(options.outputDevice));
    DeliverAudioEventsOnGuiThread(capture);
    DeliverAudioEventsOnGuiThread(playback);
    // Either handler ends the loop with status 2 as soon as the live state reports a failure; the
    // failure text is printed after the loop.
    capture.onEvent = [&](const AudioEvent& event) {
        HandleLiveCaptureEvent(*live, event);
        if (live->failed)
            app.exit(2);
    };
    playback.onEvent = [&](const AudioEvent& event) {
        HandleLivePlaybackEvent(*live, event);
        if (live->failed)
            app.exit(2);
    };
    // Stop still runs on a failed start, releasing whatever part of the live run did begin.
    if (!StartChannelLive(*live, capture, playback, error)) {
        std::fprintf(stderr, "hf-channel: %s\n", error.c_str());
        StopChannelLive(*live);
        return 2;
    }
    std::fprintf(stderr, "hf-channel: live at %d Hz from \"%s\" to \"%s\"; Ctrl+C ends\n", rate,
                 options.inputDevice.c_str(), options.outputDevice.c_str());
    // A drawn seed is told once the run has started: a run that failed has nothing to repeat.
    if (!options.seedGiven)
        std::fprintf(stderr, "hf-channel: seed %llu (repeat the run with --seed %llu)\n",
                     static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    OnTerminationSignal([&app] { app.exit(0); });
    // A negative value runs until a termination signal; 0 schedules the exit at once.
    if (options.seconds >= 0)
        CallAfterSeconds(options.seconds, &app, [&app] { app.exit(0); });
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = CpuSeconds();
    int status = app.exec();
    // Example: 3 s of processor time over 60 s elapsed prints 5.0 % of a core; an elapsed time of
    // 0 prints 0.
    const double cpu = CpuSeconds() - cpuBefore;
    const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
    StopChannelLive(*live);
    // A device failure forces status 2 even if the loop itself ended with 0.
    if (live->failed) {
        std::fprintf(stderr, "hf-channel: %s\n", live->failure.c_str());
        status = 2;
    }
    std::fprintf(stderr, "hf-channel: %s; %.1f %% of a core\n", ChannelLiveSummary(*live).c_str(),
                 elapsed > 0 ? 100.0 * cpu / elapsed : 0.0);
    return status;
}

int ListChannelDevices(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::string> inputs, outputs;
    std::string error;
    // Either direction failing returns 1 before anything is printed; otherwise inputs, then
    // outputs, one indented name per line.
    if (!AudioListDevicesChecked(AudioBackend::SoundCard, AudioDirection::Capture, inputs, error) ||
        !AudioListDevicesChecked(AudioBackend::SoundCard, AudioDirection::Playback, outputs, error)) {
        std::fprintf(stderr, "hf-channel: cannot list the audio devices: %s\n", error.c_str());
        return 1;
    }
    std::printf("input devices:\n");
    for (const std::string& name : inputs)
        std::printf("  %s\n", name.c_str());
    std::printf("output devices:\n");
    for (const std::string& name : outputs)
        std::printf("  %s\n", name.c_str());
    return 0;
}
