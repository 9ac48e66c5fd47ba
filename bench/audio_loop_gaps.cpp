// Gaps on a live loop: the beacon's transmitter state machine plays into the
// default output while the receiver's capture ring records the default input,
// both on the sound-card backend in one process, for S seconds (default 60).
// Reports lost capture buffers, transmit underruns, the longest wait between
// filled buffers and the CPU time used. Needs a running sound server (e.g.
// scripts/sound-server-start DIR with the null sink looped back).
//   audio_loop_gaps [SECONDS]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/audio_soundcard.h"
#include "beacon/beacon_transmitter.h"
#include "sounder/app/capture.h"

namespace {

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: audio_loop_gaps [SECONDS > 0]\n");
        return 2;
    }
    DesktopServices services;
    services.headless = true;

    AudioDevice speaker;
    InitSoundCardAudio(speaker);
    DeliverAudioEventsOnGuiThread(speaker);
    auto beacon = std::make_unique<BeaconTransmitter>();
    Settings settings;
    settings.messageText = "GAP TEST";
    InitBeaconTransmitter(*beacon, settings);
    services.silent = true;
    HandleBeaconInit(*beacon, services);
    services.silent = false;
    speaker.onEvent = [&](const AudioEvent& e) { HandleBeaconAudioEvent(*beacon, speaker, services, e); };

    AudioDevice microphone;
    InitSoundCardAudio(microphone);
    DeliverAudioEventsOnGuiThread(microphone);
    CaptureRing ring;
    QElapsedTimer clock;
    qint64 lastBuffer = -1, longestWait = 0;
    bool ended = false;
    microphone.onEvent = [&](const AudioEvent& e) {
        const CaptureOutcome outcome =
            HandleCaptureEvent(ring, microphone, services, e, [&](const unsigned char*, int) {
                const qint64 now = clock.elapsed();
                if (lastBuffer >= 0 && now - lastBuffer > longestWait)
                    longestWait = now - lastBuffer;
                lastBuffer = now;
            });
        if (outcome == CaptureOutcome::EndWindow) {
            ended = true;
            app.quit();
        }
    };
    if (!StartCapture(ring, microphone, beacon->settings.sampleRate, services))
        return 1;
    clock.start();
    const double cpuBefore = CpuSeconds();
    HandlePowerButton(*beacon, speaker, services);
    if (!beacon->deviceOpen)
        return 1;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] { app.quit(); });
    app.exec();
    const double elapsed = clock.elapsed() / 1000.0;
    const double cpu = CpuSeconds() - cpuBefore;
    HandleBeaconCloseRequest(*beacon, speaker);

    const double expectedBuffers = elapsed * beacon->settings.sampleRate / 1024.0;
    std::printf("loop of %.1f s at %d Hz%s\n", elapsed, beacon->settings.sampleRate,
                ended ? " (ended by a device failure)" : "");
    std::printf("capture: %lld buffers filled (%.0f expected), %lld bytes lost = %.2f buffers, longest wait %lld ms\n",
                static_cast<long long>(ring.buffersHandled), expectedBuffers,
                static_cast<long long>(microphone.lostCaptureBytes), microphone.lostCaptureBytes / 2048.0,
                static_cast<long long>(longestWait));
    std::printf("transmit: %lld symbols (%.0f expected), %lld underruns\n", static_cast<long long>(beacon->symbolsSent),
                elapsed * beacon->settings.sampleRate / 4.0, static_cast<long long>(speaker.playbackUnderruns));
    std::printf("cpu: %.2f s = %.2f %% of one core for both ends together\n", cpu, 100.0 * cpu / elapsed);
    StopCapture(ring, microphone);
    return 0;
}
