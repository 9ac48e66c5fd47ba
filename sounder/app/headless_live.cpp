#include "sounder/app/headless_live.h"

#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include "sounder/campaign/campaign.h"
#include "platform/desktop_services.h"
#include "sounder/app/live_campaign.h"
#include "platform/output_path.h"
#include "sounder/app/status_file.h"
#include "sounder/app/live_capture.h"
#include "sounder/receiver/parallel_receiver.h"
#include "sounder/app/receiver_handlers.h"
#include "sounder/app/receiver_settings.h"
#include "platform/termination_signal.h"
#include "common/utc_time.h"

namespace {

// The run's end, whatever asked for it first.
struct HeadlessRun {
    bool ended = false;                // no buffer is handled any more
    bool failed = false;               // capture could not start, or was lost for good
    std::int64_t lastBlockUtcMs = -1;  // when the last block was processed [ms since the epoch]
    bool statusFailing = false;        // the status file could not be written last time (said once)
};

StationStatus StatusOf(const HeadlessRun& run, const LiveCapture& capture, const ReceiverState& state)
{
    StationStatus status;
    status.nowUtcMs = UtcNowMs();
    status.state = run.failed                 ? "failed"
                   : run.ended                ? "ended"
                   : capture.waitingForServer ? "waiting for the sound server"
                                              : "capturing";
    status.blocks = state.blocks;
    status.lastBlockUtcMs = run.lastBlockUtcMs;
    status.captureBuffers = capture.ring.buffersHandled;
    status.lostBytes = capture.device.lostCaptureBytes;
    status.reconnects = capture.reconnects;
    status.message = state.messageBoxText;
    return status;
}

// A failure is said once, and its end once; the run goes on either way.
void WriteStatus(HeadlessRun& run, const std::string& path, const StationStatus& status)
{
    std::string reason;
    const bool written = WriteStatusFile(path, FormatStationStatus(status), reason);
    if (!written && !run.statusFailing)
        std::fprintf(stderr, "sounder: %s; tried again every %d s\n",
                     CannotWriteText("the status file", path, reason).c_str(), STATUS_FILE_SECONDS);
    else if (written && run.statusFailing)
        std::fprintf(stderr, "sounder: the status file '%s' is written again\n", path.c_str());
    run.statusFailing = !written;
}

void EndRun(HeadlessRun& run)
{
    run.ended = true;
    QCoreApplication::quit();
}

CaptureTarget HeadlessTarget(HeadlessRun& run, ReceiverState& state, QObject& owner)
{
    CaptureTarget target;
    target.owner = &owner;
    target.ended = [&run] { return run.ended; };
    target.deliver = [&state](const unsigned char* bytes, int recordedBytes) {
        OnCaptureBuffer(state, bytes, CAPTURE_BUFFER_BYTES, static_cast<std::size_t>(recordedBytes));
    };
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
    return options.headless && options.replayPath.empty() && options.snapshotPath.empty() && !options.measurements &&
           options.plotPath.empty();
}

int RunHeadlessLive(const SounderOptions& options, int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto state = std::make_unique<ReceiverState>();  // large: the chain's history
    state->settingsPath = options.settingsPath;
    state->drawDisplays = false;
    std::string problem;
    if (!PrepareReceiverSettings(options, state->settings, problem, stderr)) {
        std::fprintf(stderr, "sounder: %s\n", problem.c_str());
        return 2;
    }
    for (const std::string& warning : ReceiverSettingsWarnings(state->settings, options.settingsPath))
        std::fprintf(stderr, "sounder: warning: %s\n", warning.c_str());
    state->threads = options.threads > 0 ? options.threads : AllCores();

    std::string reason;
    if (!options.statusPath.empty() && !CheckOutputPath(options.statusPath, reason)) {
        std::fprintf(stderr, "sounder: %s\n", CannotWriteText("the status file", options.statusPath, reason).c_str());
        return 2;
    }
    // The live outputs are claimed before capture starts (released at the
    // end): what cannot be written, or another receiver writes, is refused now.
    CampaignClaims claims;
    if (!ClaimCampaignOutputs(claims, options.recordPath, options.logPath, options.logFolder, reason,
                              options.recordFolder, options.statusPath)) {
        std::fprintf(stderr, "sounder: %s\n", reason.c_str());
        return 2;
    }
    struct Release {
        CampaignClaims& claims;
        ~Release() { ReleaseCampaignOutputs(claims); }
    } release{claims};
    QObject owner;  // the run's timers
    HeadlessRun run;
    auto capture = std::make_unique<LiveCapture>();
    const CaptureTarget target = HeadlessTarget(run, *state, owner);
    HandleInitDialog(*state, LiveCaptureStarter(*capture, target, options.inputDevice));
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
    if (!SetUpCaptureAndCampaign(options, *capture, *state, *campaign)) {
        StopCapture(capture->ring, capture->device);
        return 2;
    }
    campaign->keepHistory = false;  // no window to chart it: memory stays flat over months
    state->afterBlock.push_back([&run](int) { run.lastBlockUtcMs = UtcNowMs(); });
    if (!options.statusPath.empty()) {
        WriteStatus(run, options.statusPath, StatusOf(run, *capture, *state));
        auto* timer = new QTimer(&owner);
        QObject::connect(timer, &QTimer::timeout, &owner, [&run, &options, &capture = *capture, &state = *state] {
            WriteStatus(run, options.statusPath, StatusOf(run, capture, state));
        });
        timer->start(STATUS_FILE_SECONDS * 1000);
    }

    if (options.quitAfterSeconds >= 0)
        EndRunAfter(options.quitAfterSeconds, &owner, [&run] { EndRun(run); });
    OnTerminationSignal([&run] { EndRun(run); });
    if (!run.ended)
        app.exec();
    run.ended = true;

    std::fprintf(stderr, "sounder: %s\n", LiveCaptureSummary(*capture).c_str());
    std::printf("sounder: station message: [%s]\n", state->messageBoxText.c_str());
    // An orderly stop: device reset and closed, buffers freed; then the log and recording closed.
    StopCapture(capture->ring, capture->device);
    CloseCampaign(*campaign);
    TellNotices(*campaign);
    HandleDestroy(*state);
    if (!options.statusPath.empty())
        WriteStatus(run, options.statusPath, StatusOf(run, *capture, *state));
    if (!state->settingsFailure.empty()) {
        std::fprintf(stderr, "sounder: %s\n", state->settingsFailure.c_str());
        return 2;
    }
    // A radio asked for that never answered: the log has no dial at all.
    const std::string neverAnswered = ReceiverRadioNeverAnswered(campaign->radio);
    CloseReceiverRadio(campaign->radio);
    if (!neverAnswered.empty()) {
        std::fprintf(stderr, "sounder: %s\n", neverAnswered.c_str());
        return 1;
    }
    return run.failed ? 1 : 0;
}
