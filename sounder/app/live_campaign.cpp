#include "sounder/app/live_campaign.h"

#include <cstdio>

#include "platform/audio_wav.h"
#include "sounder/receiver/frequency_correction.h"
#include "sounder/app/headless_replay.h"
#include "common/program_version.h"
#include "platform/run_deadline.h"
#include "common/utc_time.h"

void TellNotices(Campaign& campaign)
{
    for (const std::string& line : campaign.notices)
        std::fprintf(stderr, "sounder: %s\n", line.c_str());
    campaign.notices.clear();
}

void AttachCampaign(Campaign& campaign, LiveCapture& capture, ReceiverState& state)
{
    capture.beforeBuffer = [&campaign, &capture](const unsigned char* bytes, int recordedBytes) {
        CampaignCaptureBuffer(campaign, bytes, static_cast<std::size_t>(recordedBytes), UtcNowMs(),
                              capture.device.lostCaptureBytes);
        TellNotices(campaign);
    };
    capture.onCaptureStatus = [&campaign](const std::string& line) {
        std::fprintf(stderr, "sounder: %s\n", line.c_str());
        CampaignNote(campaign, UtcNowMs(), line);
    };
    // Capture back after a loss: the chain starts afresh, nothing of the old stream in it.
    capture.restarted = [&state, &campaign] {
        RestartReceiveChain(state);
        CampaignCaptureRestarted(campaign);
    };
    // A replay's marked gap: the chain starts afresh where the live run's did.
    capture.replayGap = [&state, &campaign](std::int64_t samples) {
        RestartReceiveChain(state);
        CampaignReplayGap(campaign, samples);
    };
    state.afterBlock.push_back(
        [&campaign, &state, steps = std::int64_t{0}, notes = FrequencyNotes{}](int inputIndex) mutable {
            CampaignBlock(campaign, state.blocks, state.dsp.result, state.messageBoxText, inputIndex);
            // The chain off the beacon the measurement tracks, or back on it: said once each way.
            if (WatchChainLock(state.chainLock, state.dsp.result, state.dsp.sampleRate)) {
                const std::string line = ChainLockText(state.chainLock, state.frequencyCorrection.enabled,
                                                       state.dsp.result.measurement.carrierOffsetHz);
                campaign.notices.push_back(line);
                campaign.status = line;
                CampaignLogComment(campaign, CampaignBlockUtcMs(campaign, inputIndex), line);
            }
            // A new frequency: the next block measures a new channel (the clock estimate goes on).
            if (campaign.radio.newChannel) {
                RestartChannelMeasurement(*state.dsp.measurementState);
                campaign.radio.newChannel = false;
            }
            // The log's clock_offset_ppm is what is left after the correction: say when that changed.
            if (state.clockCorrection.steps != steps) {
                steps = state.clockCorrection.steps;
                CampaignLogComment(
                    campaign, CampaignBlockUtcMs(campaign, inputIndex),
                    "automatic clock correction: " + FormatOneDecimal(state.settings.sampleRateOffset * 1e6L) + " ppm");
            }
            // And where the automatic frequency correction has put the mixer.
            std::string note;
            if (state.dsp.frontEnd.shifted && FrequencyNoteDue(notes, state.dsp.result.mixerShiftHz, note))
                CampaignLogComment(campaign, CampaignBlockUtcMs(campaign, inputIndex), note);
            TellNotices(campaign);
        });
}

bool SetUpCaptureAndCampaign(const SounderOptions& options, LiveCapture& capture, ReceiverState& state,
                             Campaign& campaign)
{
    const bool replaying = !options.replayPath.empty();
    capture.reconnect = options.reconnect;

    // Always kept: the measurements window can be opened with Ctrl+M at any
    // time, also in a receiver started with no options (from the desktop menu).
    InitCampaign(campaign, state.settings.sampleRate);
    std::string error;
    if (!options.logColumns.empty() && !ChooseCampaignLogColumns(campaign, options.logColumns, error)) {
        std::fprintf(stderr, "sounder: %s\n", error.c_str());
        return false;
    }
    SetCampaignOutputs(campaign, options.recordPath, options.logPath, options.logFolder, state.settings,
                       PROGRAM_VERSION);
    campaign.log.compressFinishedDays = options.logCompress;
    if (!options.recordFolder.empty())
        SetCampaignRecordFolder(campaign, options.recordFolder,
                                options.recordWav ? RecordingFormat::Wav : RecordingFormat::Flac);
    if (replaying && capture.device.wav)
        SetCampaignReplayStart(campaign, capture.device.wav->input.startKnown, capture.device.wav->input.startUtcMs);
    if (!InitReceiverRadio(campaign.radio, options.radio, !replaying, error)) {
        std::fprintf(stderr, "sounder: %s\n", error.c_str());
        return false;
    }
    std::fputs(ReceiverRadioStartText(campaign.radio, "sounder: ").c_str(), stderr);
    OpenReceiverRadio(campaign.radio, MonotonicSeconds());
    if (!campaign.radio.notice.empty())
        std::fprintf(stderr, "sounder: %s\n", campaign.radio.notice.c_str());
    campaign.radio.notice.clear();
    if (!options.publish.url.empty()) {
        PublishConfig config = PublishConfigOf(options.publish, CampaignPublishColumns(),
                                               PublishedSettings(state.settings, options), PROGRAM_VERSION);
        // A replay at the recording's pace publishes as a live run does.
        if (replaying && options.headless)
            config.blocksPerMessage = REPLAY_BLOCKS_PER_MESSAGE;
        if (!SetCampaignPublisher(campaign, config, error)) {
            std::fprintf(stderr, "sounder: %s\n", error.c_str());
            return false;
        }
    }
    campaign.keepHistory = true;
    campaign.keepAllSamples = !options.plotPath.empty();
    AttachCampaign(campaign, capture, state);
    return true;
}
