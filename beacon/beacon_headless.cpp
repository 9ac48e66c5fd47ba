#include "beacon/beacon_headless.h"

#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include "platform/audio_device.h"
#include "platform/desktop_services.h"
#include "platform/run_deadline.h"
#include "platform/termination_signal.h"
#include "beacon/underrun_notice.h"
#include "common/utc_time.h"

namespace {

constexpr int STILL_AWAY_TRIES = 5;  // 15 s without output: said once

struct HeadlessBeacon {
    HeadlessBeacon(BeaconProgram& p, const BeaconRunOptions& o) : program(p), options(o) {}
    BeaconProgram& program;
    BeaconRunOptions options;
    QObject owner;              // the run's timers
    QTimer* retry = nullptr;    // switch-on tries after a loss, while running
    int tries = 0;              // tries since the loss
    bool endRequested = false;  // --quit-after or a signal: switching off, then the end
    bool onAtEnd = false;       // the output was playing when the end was asked for
};

void Tell(const std::string& line)
{
    std::fprintf(stderr, "beacon: %s\n", line.c_str());
    std::fflush(stderr);
}

void StopRetrying(HeadlessBeacon& run)
{
    run.retry->stop();
    run.retry->deleteLater();
    run.retry = nullptr;
    Tell("output resumed");
}

// On a radio the transmitter is keyed before the output opens: it is switched
// on only once the sound server answers, so that it is not keyed for nothing
// every few seconds while the server is away. Resumed when the output plays.
void RetryOnRadio(HeadlessBeacon& run)
{
    BeaconProgram& p = run.program;
    if (p.beacon.deviceOpen && !p.beacon.stopRequested) {
        StopRetrying(run);
        return;
    }
    if (p.radio.wantOn || p.beacon.deviceOpen)
        return;  // keyed, settling or waiting for its slot or radio; or still closing the lost output
    std::vector<std::string> names;
    std::string why;
    if (!AudioListDevicesChecked(AudioBackend::SoundCard, AudioDirection::Playback, names, why)) {
        if (++run.tries == STILL_AWAY_TRIES)
            Tell("the output has not come back yet (" + why + "); still tried every " +
                 std::to_string(BEACON_RECONNECT_MILLISECONDS / 1000) + " s");
        return;
    }
    BeaconRadioPowerButton(p.radio, p.beacon, p.device, p.services);
}

// A switch-on try: true when the output opened. Its failure is said only once.
bool TrySwitchOn(HeadlessBeacon& run)
{
    BeaconProgram& p = run.program;
    p.services.silent = true;
    HandlePowerButton(p.beacon, p.device, p.services);
    p.services.silent = false;
    return p.beacon.deviceOpen;
}

void StartRetrying(HeadlessBeacon& run)
{
    if (run.retry || run.endRequested)
        return;
    Tell("the output is switched on again every " + std::to_string(BEACON_RECONNECT_MILLISECONDS / 1000) + " s");
    run.tries = 0;
    run.retry = new QTimer(&run.owner);
    run.retry->setInterval(BEACON_RECONNECT_MILLISECONDS);
    QObject::connect(run.retry, &QTimer::timeout, &run.owner, [&run] {
        BeaconProgram& p = run.program;
        if (run.endRequested)
            return;
        if (p.radio.active) {
            RetryOnRadio(run);
            return;
        }
        if (p.beacon.deviceOpen)
            return;  // still closing the lost output
        if (!TrySwitchOn(run)) {
            if (++run.tries == STILL_AWAY_TRIES)
                Tell("the output has not come back yet (" + p.services.shown.back().text + "); still tried every " +
                     std::to_string(BEACON_RECONNECT_MILLISECONDS / 1000) + " s");
            return;
        }
        StopRetrying(run);
    });
    run.retry->start();
}

void RequestEnd(HeadlessBeacon& run);

void AfterEvent(HeadlessBeacon& run, const AudioEvent& event)
{
    BeaconProgram& p = run.program;
    TellBeaconUnderruns(p);
    // Lost without --reconnect: nothing will play again, so the run ends
    // now with its failure, and a service manager can start it afresh.
    if (event.kind == AudioEventKind::Error && !run.options.reconnect)
        RequestEnd(run);
    if (event.kind == AudioEventKind::Error && run.options.reconnect)
        StartRetrying(run);
    if (p.beacon.windowEnded)
        QCoreApplication::quit();
}

void RequestEnd(HeadlessBeacon& run)
{
    if (run.endRequested)
        return;
    run.endRequested = true;
    run.onAtEnd = run.program.beacon.deviceOpen && !run.program.beacon.stopRequested;
    run.program.radio.wantOn = false;
    HandleBeaconCloseRequest(run.program.beacon, run.program.device);
    if (run.program.beacon.windowEnded)
        QCoreApplication::quit();
}

}  // namespace

void TellBeaconUnderruns(BeaconProgram& program)
{
    static UnderrunNotice notice;
    const auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const std::string line = UnderrunNoticeLine(notice, program.device.playbackUnderruns, nowMs);
    if (!line.empty())
        Tell(line);
}

int RunHeadlessBeacon(BeaconProgram& program, const BeaconRunOptions& options)
{
    HeadlessBeacon run(program, options);
    program.services.headless = true;
    program.device.onEvent = [&run](const AudioEvent& event) {
        HandleBeaconAudioEvent(run.program.beacon, run.program.device, run.program.services, event);
        BeaconRadioAudioEvent(run.program.radio, run.program.beacon, event, MonotonicSeconds());
        AfterEvent(run, event);
    };
    QTimer radioTick;
    if (program.radio.active) {
        QObject::connect(&radioTick, &QTimer::timeout, &run.owner, [&run] {
            BeaconProgram& p = run.program;
            BeaconRadioTick(p.radio, p.beacon, p.device, p.services, MonotonicSeconds(), UtcNowMs());
            for (const std::string& line : TakeBeaconRadioNotices(p.radio))
                Tell(line);
            // The sound card refused at the end of the lead: tried again, or the end.
            if (p.radio.outputRefused) {
                p.radio.outputRefused = false;
                if (run.options.reconnect)
                    StartRetrying(run);
                else
                    RequestEnd(run);
            }
        });
        radioTick.start(20);
    }
    HandleBeaconInit(program.beacon, program.services);
    if (options.quitAfterSeconds >= 0)
        EndRunAfter(options.quitAfterSeconds, &run.owner, [&run] { RequestEnd(run); });
    OnTerminationSignal([&run] { RequestEnd(run); });
    if (program.radio.active) {
        BeaconRadioPowerButton(program.radio, program.beacon, program.device, program.services);
    } else {
        HandlePowerButton(program.beacon, program.device, program.services);
        if (!program.beacon.deviceOpen && options.reconnect)
            StartRetrying(run);
        if (!program.beacon.deviceOpen && !options.reconnect && options.quitAfterSeconds < 0)
            return 1;  // nothing will ever play
    }
    QCoreApplication::exec();
    program.device.onEvent = nullptr;
    CloseBeaconRadio(program.radio);  // released on every way out
    const std::string neverOnAir = BeaconRadioNeverOnAir(program.radio, program.beacon.symbolsSent);
    if (!neverOnAir.empty()) {
        Tell(neverOnAir);
        return 1;
    }
    if (!program.beacon.outputFailed)
        return 0;
    return options.reconnect && run.onAtEnd ? 0 : 1;
}
