/*
 * Runs live capture and the campaign with no window, under a Qt core event loop. Settings are
 * loaded and checked first, and capture starts through the same init handler the window uses.
 * Buffers go straight to the receiver's filled-buffer handler. A timer, a termination signal or a
 * capture failure ends the run through EndRun, which quits the loop. Capture is then stopped
 * before the campaign outputs are closed and the state is destroyed. The exit code is 2 for a
 * settings problem, 1 for a capture failure and 0 otherwise.
 */
#include "headless_live.h"

#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QObject>

#include "campaign.h"
#include "desktop_services.h"
#include "live_campaign.h"
#include "live_capture.h"
#include "parallel_receiver.h"
#include "receiver_handlers.h"
#include "settings_warnings.h"
#include "termination_signal.h"

namespace {

// The run's end, whatever asked for it first.
struct HeadlessRun {
    bool ended = false;          // no buffer is handled any more
    bool failed = false;         // capture could not start, or was lost for good
};

void EndRun(HeadlessRun& run)
{
    // ended is set before quitting, so buffers already queued behind the quit are refused by
    // target.ended.
    run.ended = true;
    QCoreApplication::quit();
}

CaptureTarget HeadlessTarget(HeadlessRun& run, ReceiverState& state, QObject& owner)
{
    CaptureTarget target;
    target.owner = &owner;
    target.ended = [&run] { return run.ended; };
    // Both the full buffer size and the recorded byte count are passed, since a buffer may hold
    // fewer bytes than its size.
    target.deliver = [&state](const unsigned char* bytes, int recordedBytes) {
        HandleFilledBufferMessage(state, bytes, CAPTURE_BUFFER_BYTES, static_cast<std::size_t>(recordedBytes));
    };
    // A capture failure is printed, marks the run as failed and ends it.
    target.fail = [&run](const std::string& text) {
        std::fprintf(stderr, "sounder: %s\n", text.c_str());
        run.failed = true;
        EndRun(run);
    };
    return target;
}

}  // namespace

bool RunsWithoutWindow(const SounderOptions& options)
{
    // Runs windowless only when headless is asked for and no replay, snapshot, measurements or
    // plot is.
    return options.headless && options.replayPath.empty() && options.snapshotPath.empty() && !options.measurements &&
           options.plotPath.empty();
}

int RunHeadlessLive(const SounderOptions& options, int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto state = std::make_unique<ReceiverState>();  // large: the chain's history
    state->settingsPath = options.settingsPath;
    state->settings = LoadSettings(state->settingsPath);
    state->drawDisplays = false;
    std::string problem;
    if (!CheckSettingsUsable(state->settings, problem, options.settingsPath)) {
        std::fprintf(stderr, "sounder: %s\n", problem.c_str());
        // Returns before any capture device is touched.
        return 2;
    }
    const std::string kalmanWarning = KalmanLengthWarning(state->settings, options.settingsPath);
    if (!kalmanWarning.empty())
        std::fprintf(stderr, "sounder: warning: %s\n", kalmanWarning.c_str());
    if (options.clockOffsetPpm)
        state->settings.sampleRateOffset = static_cast<long double>(*options.clockOffsetPpm) / 1000000.0L;
    state->threads = options.threads > 0 ? options.threads : AllCores();

    QObject owner;  // the run's timers
    HeadlessRun run;
    auto capture = std::make_unique<LiveCapture>();
    const CaptureTarget target = HeadlessTarget(run, *state, owner);
    HandleInitDialog(*state, LiveCaptureStarter(*capture, target, options.inputDevice));
    // Capture could not start: it is stopped and the state destroyed, and the run exits with 1.
    if (state->endWindow) {
        // As the window: the failure said, the run ended, STANAG.SET written.
        std::fprintf(stderr, "sounder: %s\n", state->alertText.c_str());
        StopCapture(capture->ring, capture->device);
        HandleDestroy(*state);
        return 1;
    }
    state->switches = options.switches;
    SetAutomaticClockCorrection(*state, options.autoClock);
    auto campaign = std::make_unique<Campaign>();
    SetUpCaptureAndCampaign(options, *capture, *state, *campaign);
    // This is set after SetUpCaptureAndCampaign, so it overrides whatever that call chose.
    campaign->keepHistory = false;  // no window to chart it: memory stays flat over months

    if (options.quitAfterSeconds >= 0)
        EndRunAfter(options.quitAfterSeconds, &owner, [&run] { EndRun(run); });
    OnTerminationSignal([&run] { EndRun(run); });
    // If the run has already ended before the loop starts, the loop is not entered at all.
    if (!run.ended)
        app.exec();
    // Set again in case the loop ended without EndRun, so late buffers are refused.
    run.ended = true;

    std::fprintf(stderr, "sounder: %s\n", LiveCaptureSummary(*capture).c_str());
    std::printf("sounder: station message: [%s]\n", state->messageBoxText.c_str());
    // An orderly stop: device reset and closed, buffers freed; then the log and recording closed.
    StopCapture(capture->ring, capture->device);
    CloseCampaign(*campaign);
    TellNotices(*campaign);
    HandleDestroy(*state);
    // A settings failure exits with 2 even when capture also failed.
    if (!state->settingsFailure.empty()) {
        std::fprintf(stderr, "sounder: %s\n", state->settingsFailure.c_str());
        return 2;
    }
    return run.failed ? 1 : 0;
}
