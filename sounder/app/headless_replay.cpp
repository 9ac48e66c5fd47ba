#include "sounder/app/headless_replay.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include "common/number_text.h"
#include "common/pcm16.h"
#include "platform/audio_wav.h"
#include "sounder/receiver/clock_resampler.h"
#include "sounder/app/capture.h"
#include "platform/capture_recording.h"
#include "sounder/campaign/channel_recording.h"
#include "sounder/campaign/chart_data.h"
#include "sounder/receiver/clock_correction.h"
#include "sounder/receiver/parallel_receiver.h"
#include "platform/output_path.h"
#include "common/program_version.h"
#include "sounder/receiver/receiver_radio.h"
#include "common/settings_file.h"
#include "sounder/app/receiver_settings.h"
#include "common/utc_time.h"

void TellPublisherNotices(BlockPublisher& publisher, std::FILE* err)
{
    for (const std::string& line : TakePublisherNotices(publisher))
        std::fprintf(err, "sounder: %s\n", line.c_str());
}

std::vector<std::pair<std::string, std::string>> PublishedSettings(const Settings& settings, const SounderOptions& o)
{
    const auto number = [](double v) {
        std::string text;
        AppendG17(text, v);
        return text;
    };
    return {{"sample_rate_hz", std::to_string(settings.sampleRate)},
            {"carrier_hz", number(settings.carrierFrequency)},
            {"kalman_length", std::to_string(settings.kalmanLength)},
            {"clock_offset_ppm", number(static_cast<double>(settings.sampleRateOffset * 1e6L))},
            {"dfe", o.switches.dfeEnabled > 0 ? "on" : "off"},
            {"crc", o.switches.crcEnabled > 0 ? "on" : "off"},
            {"mode", o.replayPath.empty() ? "live" : "replay"}};
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// State of one replay, shared with the per-block callback.
struct Replay {
    ParallelReceiver receiver;  // the receive chain, on --threads threads
    Settings settings;          // as the chain was started with
    ClockResampler resampler;
    GapMarkScanner gaps;                      // where the live receiver started its chain afresh
    ClockCorrection clockCorrection;          // --auto-clock
    FrequencyCorrection frequencyCorrection;  // --afc
    FrequencyNotes frequencyNotes;            // what the report's '#' lines said of it
    ReplaySummary summary;
    // The recording reaches the chain through the capture ring, as live audio does.
    AudioDevice device;
    CaptureRing ring;
    DesktopServices services;  // silent: the texts go to the error stream
    std::string failure;       // why capture ended early; empty: it ran to the end of the file
    std::unique_ptr<std::FILE, FileCloser> report;
    bool reportFailed = false;
    std::string messageBox;               // the box's text as it stands
    std::int64_t inputSamplesBefore = 0;  // input samples of the buffers before this one
    bool progress = false;
    std::int64_t expectedSamples = 0;
    bool startKnown = false;      // the recording names the UTC time of its first sample:
    std::int64_t startUtcMs = 0;  // then each row starts with its block's time
    BlockPublisher publisher;     // --publish: each row to the broker (times from the epoch when the start is unknown)
    ReceiverRadio radio;          // --schedule: each block's dial frequency from its slot
    bool settling = false;        // the block being reported fell in the schedule's retuning time
    std::vector<FrequencySummary> perFrequency;  // the summary of each dial frequency's blocks
    ChartCsvReading* plotRows = nullptr;         // --plot: the report's rows as they are written; null: no plot
    std::vector<int> rowColumns;                 // the report's columns (utc first when the start is known)
    std::vector<int> publishedColumns;           // the report's columns without utc
    ChannelRecording channel;                    // --channel-out: each block's channel estimate
};

// The report row, the summary and the progress line of one block, in block order.
void OnBlock(Replay& replay, const ReceiverDsp& dsp, double time)
{
    if (dsp.result.messageBoxSet)
        replay.messageBox = dsp.result.messageBoxText;
    AddToSummary(replay.summary, dsp.result, dsp.sampleRate);
    RecordChannelBlock(replay.channel, dsp, time);
    if (replay.radio.scheduled) {
        // The same time the report's row takes; a block while retuning belongs to no frequency.
        const CaptureClock clock{true, replay.startKnown ? replay.startUtcMs : 0, dsp.sampleRate};
        const std::int64_t utcMs = CaptureSampleUtcMs(clock, std::llround(time * dsp.sampleRate));
        replay.settling = ReceiverRadioBlock(replay.radio, utcMs, 0.0).settling;
        if (!replay.settling)
            AddToFrequencySummaries(replay.perFrequency, replay.radio.dialHz, dsp.result, dsp.sampleRate);
    }
    std::string note;
    if (replay.frequencyCorrection.enabled && FrequencyNoteDue(replay.frequencyNotes, dsp.result.mixerShiftHz, note) &&
        replay.report &&
        std::fprintf(replay.report.get(), "# %s from block %lld\n", note.c_str(),
                     static_cast<long long>(replay.summary.blocks)) < 0)
        replay.reportFailed = true;
    const bool publishing = Publishing(replay.publisher);
    if (replay.report || publishing || replay.plotRows) {
        // The same sample count the live log's time came from.
        const CaptureClock clock{true, replay.startKnown ? replay.startUtcMs : 0, dsp.sampleRate};
        const std::int64_t utcMs = CaptureSampleUtcMs(clock, std::llround(time * dsp.sampleRate));
        if (replay.radio.scheduled ? replay.settling : ReceiverRadioBlock(replay.radio, utcMs, 0.0).settling)
            return;  // the stations were retuning: the block belongs to no frequency
        ReportRowInput in;
        in.block = replay.summary.blocks;
        in.timeSeconds = time;
        in.result = &dsp.result;
        in.messageBox = &replay.messageBox;
        in.dialHz = replay.radio.dialHz;
        in.utcMs = utcMs;
        if (publishing) {
            PublishBlock(replay.publisher, utcMs, RowFields(replay.publishedColumns, in));
            TellPublisherNotices(replay.publisher, stderr);
        }
        if (replay.report) {
            std::string row;
            row.reserve(512);
            AppendRow(row, replay.rowColumns, in);
            row += '\n';
            if (std::fputs(row.c_str(), replay.report.get()) < 0)
                replay.reportFailed = true;
        }
        if (replay.plotRows)
            ReadChartCsvFields(*replay.plotRows, RowFields(replay.rowColumns, in).text);
    }
    if (replay.progress && replay.summary.blocks % 64 == 0)
        std::fprintf(stderr, "\rsounder: %.1f of %.1f s", time,
                     static_cast<double>(replay.expectedSamples) / dsp.sampleRate);
}

// Where the recording marks a gap the live receiver started its chain
// afresh (capture lost and back): so does the replay, as the live receiver's
// restart does it, and the gap's samples go to no block.
void RestartAfterGap(Replay& r)
{
    Settings settings = r.settings;
    settings.sampleRateOffset = r.resampler.sampleRateOffset;
    RestartParallelReceiver(r.receiver, settings);
    InitClockResampler(r.resampler, settings.sampleRateOffset);
    ForgetClockEstimates(r.clockCorrection, nullptr);
}

// A progress line only for recordings over a minute, and only on a terminal.
constexpr double PROGRESS_MIN_SECONDS = 60.0;

// Fills the capture ring from the file as fast as the chain takes the buffers.
void ReplayToTheEnd(Replay& r)
{
    const std::int32_t sampleRate = r.receiver.front->sampleRate;
    // HandleFilledBuffer's path, with the blocks going to the threads.
    const auto toReceiver = [&r, sampleRate](double sample, double measurementSample, int inputIndex) {
        if (r.resampler.measurementCopy.corrected)
            TakeUpMeasurementInput(*r.receiver.front, MEASUREMENT_DELAY_SAMPLES);
        if (!AddSample(r.receiver, sample, measurementSample))
            return;
        SubmitBlock(r.receiver, static_cast<double>(r.inputSamplesBefore + inputIndex + 1) / sampleRate);
        // The corrections steer the resampler and the mixer before the next sample, so the
        // block's measurement is taken before SubmitBlock returns (MeasurementTiming::AtSubmit).
        if (r.clockCorrection.enabled) {
            ReceiverDsp& front = *r.receiver.front;
            ClockCorrectionBlock(r.clockCorrection, front.result.measurement, r.resampler.sampleRateOffset,
                                 *front.measurementState);
        }
        if (r.frequencyCorrection.enabled)
            FrequencyCorrectionBlock(r.frequencyCorrection, *r.receiver.front);
    };
    const auto feed = [&r, &toReceiver](const std::int16_t* samples, int count) {
        std::uint8_t bytes[CAPTURE_BUFFER_BYTES];
        const std::size_t recorded = PackCaptureBuffer(samples, static_cast<std::size_t>(count), bytes);
        ResampleWithMeasurementCopy(r.resampler, bytes, CAPTURE_BUFFER_BYTES, recorded, toReceiver);
        r.inputSamplesBefore += count;
    };
    const auto gap = [&r](std::int64_t length) {
        RestartAfterGap(r);
        r.inputSamplesBefore += length;
    };
    const auto process = [&r, &feed, &gap](const unsigned char* bytes, int recordedBytes) {
        std::int16_t samples[CAPTURE_BUFFER_SAMPLES];
        const int count = std::min(recordedBytes, static_cast<int>(CAPTURE_BUFFER_BYTES)) / 2;
        UnpackPcm16(bytes, samples, static_cast<std::size_t>(count));
        ScanForGapMarks(r.gaps, samples, count, feed, gap);
    };
    r.device.onEvent = [&r, &process](const AudioEvent& event) {
        if (HandleCaptureEvent(r.ring, r.device, r.services, event, process) == CaptureOutcome::EndWindow &&
            r.failure.empty())
            r.failure = r.services.shown.back().text;
    };
    DeliverUntilIdle(r.device);
    FinishGapMarkScan(r.gaps, feed);
    FinishBlocks(r.receiver);
}

// A channel recording left unfinished: removed, as the report.
void DropChannelRecording(Replay& r, const std::string& path)
{
    if (path.empty())
        return;
    std::string ignored;
    CloseChannelRecording(r.channel, ignored);
    std::remove((path + ".part").c_str());
}

// Closes the channel recording and moves it into place; false (the reason on `err`) when it cannot.
bool FinishChannelRecording(Replay& r, const std::string& path, std::FILE* err)
{
    std::string reason;
    std::error_code ec;
    if (CloseChannelRecording(r.channel, reason))
        std::filesystem::rename(path + ".part", path, ec);
    if (reason.empty() && !ec)
        return true;
    std::remove((path + ".part").c_str());
    std::fprintf(err, "sounder: %s\n",
                 reason.empty() ? CannotWriteText("the channel recording", path, ec.message()).c_str()
                                : reason.c_str());
    return false;
}

// Moves the finished report into place; false (with the reason on `err`) when it cannot be written.
bool FinishReport(Replay& r, const std::string& partPath, const std::string& reportPath, std::FILE* err)
{
    const bool closed = std::fclose(r.report.release()) == 0;
    std::error_code ec;
    if (r.reportFailed || !closed)
        ec = std::make_error_code(std::errc::io_error);
    else
        std::filesystem::rename(partPath, reportPath, ec);
    if (!ec)
        return true;
    std::fprintf(err, "sounder: %s\n", CannotWriteText("the report", reportPath, ec.message()).c_str());
    std::filesystem::remove(partPath, ec);
    return false;
}

}  // namespace

int RunHeadlessReplay(const SounderOptions& options, std::FILE* out, std::FILE* err, ChartCsvReading* plotRows)
{
    const bool told = options.foreign || options.detectForeign;  // the rows say what they measured
    // Until the first buffer is processed, a failure leaves STANAG.SET as it was.
    Settings settings;
    std::string reason;
    if (!PrepareReceiverSettings(options, settings, reason, err)) {
        std::fprintf(err, "sounder: %s\n", reason.c_str());
        return 2;
    }
    for (const std::string& warning : ReceiverSettingsWarnings(settings, options.settingsPath))
        std::fprintf(err, "sounder: warning: %s\n", warning.c_str());
    if (!options.reportPath.empty() && !CheckOutputPath(options.reportPath, reason)) {
        std::fprintf(err, "sounder: %s\n", CannotWriteText("the report", options.reportPath, reason).c_str());
        return 2;
    }
    if (!options.channelOutPath.empty() && !CheckOutputPath(options.channelOutPath, reason)) {
        std::fprintf(err, "sounder: %s\n",
                     CannotWriteText("the channel recording", options.channelOutPath, reason).c_str());
        return 2;
    }

    auto replay = std::make_unique<Replay>();  // large: the baseband history and tables
    Replay& r = *replay;
    r.summary.lastClockOffsetPpm = std::nan("");
    r.summary.dfeOff = options.switches.dfeEnabled != 1;
    r.summary.appliedClockOffsetPpm = static_cast<double>(settings.sampleRateOffset * 1000000.0L);
    const int threads = options.threads > 0 ? options.threads : AllCores();
    const MeasurementTiming timing =
        options.autoClock || options.afc ? MeasurementTiming::AtSubmit : FastestMeasurementTiming(threads);
    r.settings = settings;
    InitParallelReceiver(
        r.receiver, settings, options.switches, threads,
        [&r](const ReceiverDsp& block, double time) { OnBlock(r, block, time); }, timing);
    LeaveOutDisplaySignal(r.receiver);  // only the receiver's window draws it
    InitClockResampler(r.resampler, settings.sampleRateOffset);
    InitClockCorrection(r.clockCorrection, options.autoClock);
    InitFrequencyCorrection(r.frequencyCorrection, options.afc);
    SetForeignSource(*r.receiver.front->measurementState, options.foreign);
    SetSourceDetection(*r.receiver.front->measurementState, options.detectForeign);

    InitWavCapture(r.device, ReplayedFiles(options));
    r.services.silent = true;
    if (!StartCapture(r.ring, r.device, settings.sampleRate, r.services)) {
        std::fprintf(err, "sounder: %s\n", r.services.shown.back().text.c_str());
        StopCapture(r.ring, r.device);
        return 2;
    }
    if (!r.device.wav->input.warning.empty())
        std::fprintf(err, "sounder: warning: %s\n", r.device.wav->input.warning.c_str());
    if (const std::string note = OtherChannelsNote(r.device.wav->input, options.replayPath); !note.empty())
        std::fprintf(err, "sounder: note: %s\n", note.c_str());
    const std::string partPath = options.reportPath + ".part";
    if (!options.reportPath.empty()) {
        r.report.reset(std::fopen(partPath.c_str(), "wb"));
        if (!r.report) {
            std::fprintf(err, "sounder: %s\n",
                         CannotWriteText("the report", options.reportPath, std::strerror(errno)).c_str());
            StopCapture(r.ring, r.device);
            return 2;
        }
        r.startKnown = r.device.wav->input.startKnown;
        r.startUtcMs = r.device.wav->input.startUtcMs;
        std::fprintf(r.report.get(), "%s\n", FormatHeader(ReportRowColumns(r.startKnown, false, told)).c_str());
    }
    // Refused before processing: nothing of the report is left behind.
    const auto refuse = [&](const std::string& text) {
        std::fprintf(err, "sounder: %s\n", text.c_str());
        StopCapture(r.ring, r.device);
        if (r.report) {
            std::fclose(r.report.release());
            std::remove(partPath.c_str());
        }
        DropChannelRecording(r, options.channelOutPath);
        return 2;
    };
    r.startKnown = r.device.wav->input.startKnown;
    r.startUtcMs = r.device.wav->input.startUtcMs;
    r.rowColumns = ReportRowColumns(r.startKnown, false, told);
    r.publishedColumns = ReportRowColumns(false, false, told);
    r.plotRows = plotRows;
    if (plotRows)
        ReadChartCsvFields(*plotRows, ReportColumnNames(r.rowColumns));
    if (!options.publish.url.empty()) {
        PublishConfig config = PublishConfigOf(options.publish, ReportColumnNames(r.publishedColumns),
                                               PublishedSettings(settings, options), PROGRAM_VERSION);
        config.blocksPerMessage = REPLAY_BLOCKS_PER_MESSAGE;
        if (!InitBlockPublisher(r.publisher, config, reason))
            return refuse(reason);
    }
    if (!InitReceiverRadio(r.radio, options.radio, false, reason))
        return refuse(reason);
    if (r.radio.scheduled && !r.startKnown)
        return refuse("--schedule needs a recording that names its UTC start (one made with --record)");
    // Written beside its name and renamed when whole, as the report; times
    // from the recording's UTC start, else from 1970-01-01T00:00:00Z.
    if (!options.channelOutPath.empty() &&
        !OpenChannelRecording(r.channel, options.channelOutPath + ".part", *r.receiver.front, settings.carrierFrequency,
                              r.startKnown ? r.startUtcMs : 0, reason))
        return refuse(reason);
    std::fputs(ReceiverRadioStartText(r.radio, "sounder: ").c_str(), err);
    r.expectedSamples = ExpectedWavSamples(r.device.wav->input);
    r.progress = ::isatty(2) && r.expectedSamples > PROGRESS_MIN_SECONDS * settings.sampleRate;

    ReplayToTheEnd(r);
    StopCapture(r.ring, r.device);
    if (r.progress)
        std::fputc('\n', stderr);
    if (Publishing(r.publisher)) {
        CloseBlockPublisher(r.publisher);
        TellPublisherNotices(r.publisher, stderr);
    }

    const long double startOffset = settings.sampleRateOffset;
    settings.sampleRateOffset = r.resampler.sampleRateOffset;
    if (r.clockCorrection.enabled)
        NoteClockCorrection(r.summary, r.clockCorrection, settings.sampleRateOffset);
    std::string suggestion;
    if (r.clockCorrection.enabled && !options.saveClock && r.clockCorrection.steps > 0) {
        suggestion = ClockSuggestionText(settings.sampleRateOffset, startOffset, options.settingsPath);
        settings.sampleRateOffset = startOffset;
    }
    if (r.frequencyCorrection.enabled)
        NoteFrequencyCorrection(r.summary, r.frequencyCorrection);
    std::string settingsFailure;
    const bool settingsWritten = SaveSettings(settings, options.settingsPath, &settingsFailure);
    if (!settingsWritten)
        std::fprintf(err, "sounder: %s\n", settingsFailure.c_str());

    if (!r.failure.empty()) {
        // A replay cut short leaves no report that looks whole.
        std::fprintf(err, "sounder: %s\n", r.failure.c_str());
        if (r.report) {
            std::fclose(r.report.release());
            std::remove(partPath.c_str());
        }
        DropChannelRecording(r, options.channelOutPath);
        return 2;
    }
    if (r.report && !FinishReport(r, partPath, options.reportPath, err))
        return 2;
    if (!options.channelOutPath.empty() && !FinishChannelRecording(r, options.channelOutPath, err))
        return 2;
    std::fputs(FormatSummary(r.summary, r.perFrequency).c_str(), out);
    if (!suggestion.empty())
        std::fprintf(out, "sounder: %s\n", suggestion.c_str());
    return settingsWritten ? 0 : 2;
}
