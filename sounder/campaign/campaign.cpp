/*
 * Ties a receiver's capture stream to its outputs. Samples are counted in `nextSample`, including
 * bytes lost and gaps, against a UTC clock anchored at the first buffer or at the replay start.
 * They are written either to one recording file or to hourly files, with silence and a gap mark
 * where samples are missing. Each block's measurement becomes a chart sample, a log row and a
 * published message. CampaignCaptureBuffer must run for each buffer before its blocks reach
 * CampaignBlock, since block times are counted from `bufferStart`. Trouble is reported through
 * Notice: every line is kept in `notices`, and the latest one becomes `status`.
 */
#include "sounder/campaign/campaign.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "sounder/campaign/chart_csv.h"
#include "sounder/receiver/report_row.h"
#include "common/number_text.h"
#include "common/pcm16.h"
#include "platform/output_path.h"
#include "platform/run_deadline.h"

namespace {

void Notice(Campaign& campaign, const std::string& text)
{
    campaign.notices.push_back(text);
    campaign.status = text;
}

// Rounds the clock's time since the anchor to a sample count, e.g. 1500 ms at 48000 Hz gives
// 72000.
std::int64_t SampleIndexAt(const Campaign& campaign, std::int64_t utcMs)
{
    return static_cast<std::int64_t>(
        std::llround(static_cast<double>(utcMs - campaign.clock.anchorUtcMs) * campaign.sampleRate / 1000.0));
}

void PlaceOnClock(Campaign& campaign, std::int64_t nowUtcMs, std::int64_t samples)
{
    // The first buffer only anchors the clock: a live run anchors it at this buffer's arrival, and
    // a replay anchors it at its stated start.
    if (!campaign.clock.anchored) {
        if (campaign.wallClock) {
            AnchorCaptureClock(campaign.clock, nowUtcMs, samples, campaign.sampleRate);
        } else {
            campaign.clock.anchorUtcMs = campaign.replayStartUtcMs;
            campaign.clock.sampleRate = campaign.sampleRate;
            campaign.clock.anchored = true;
        }
        return;
    }
    if (!campaign.restartPending)
        return;
    // After a gap: this buffer's first sample by the clock; the samples in between are missing.
    campaign.restartPending = false;
    // `nowUtcMs` is this buffer's arrival, so its index minus the buffer's length is where the
    // buffer starts by the clock. E.g. at 8000 Hz, 11000 ms after the anchor gives 88000; less 800
    // samples is 87200, and with `nextSample` at 80000 the gap is 7200.
    std::int64_t gap = SampleIndexAt(campaign, nowUtcMs) - samples - campaign.nextSample;
    // The chain starts afresh at this buffer: the recording marks where, for
    // a replay to do the same, even when the clock puts no gap here.
    const bool hourly = !campaign.recordFolder.empty() && !campaign.recording.failed;
    const bool recording = campaign.recording.file != nullptr || hourly;
    // Raising a recording's gap to at least GAP_MARK_SAMPLES ensures the mark always fits, even
    // when the clock shows no gap or a negative one.
    if (recording)
        gap = std::max<std::int64_t>(gap, GAP_MARK_SAMPLES);
    if (gap <= 0)
        return;
    // Hourly files take the gap later, through RecordSilenceUpTo, so only its place and length are
    // kept here.
    if (hourly) {
        campaign.markedGapStart = campaign.nextSample;
        campaign.markedGapLength = gap;
    }
    campaign.nextSample += gap;
    campaign.gapSamples += gap;
    // (Hourly files get their silence when the next buffer is recorded, split at the hours it crosses.)
    if (campaign.recordFolder.empty() && recording && !WriteCaptureGap(campaign.recording, gap))
        Notice(campaign, campaign.recording.error);
}

constexpr std::int64_t HOUR_MS = 3600000;

// The first sample whose exact time (sample 0's plus a sample period for each)
// is `utcMs` or later: at most one sample period after it.
std::int64_t FirstSampleFrom(const Campaign& campaign, std::int64_t utcMs)
{
    // Works in milliseconds times samples per second, then takes the ceiling of the division by
    // 1000. E.g. 1 ms at 44100 Hz is 44100, and (44100 + 999) / 1000 gives 45.
    const std::int64_t scaled = (utcMs - campaign.clock.anchorUtcMs) * campaign.sampleRate;  // [ms × samples/s]
    return scaled <= 0 ? 0 : (scaled + 999) / 1000;
}

// Opens the file of the hour holding sample `index`; false (said once) when it cannot.
bool OpenHourFile(Campaign& campaign, std::int64_t index)
{
    const std::int64_t start = CaptureSampleUtcMs(campaign.clock, index);
    const std::string path = HourlyRecordingPath(campaign.recordFolder, start, campaign.recordFormat);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // When the folder cannot be made, the open is never tried, so the message is built here from
    // the filesystem error instead.
    if (ec || !OpenCaptureRecording(campaign.recording, path, campaign.sampleRate, start, campaign.recordFormat)) {
        if (!campaign.recording.failed)  // the folder could not be made
            campaign.recording.error = "cannot write the recording '" + path + "': " + ec.message();
        Notice(campaign, campaign.recording.error + "; recording stopped until the next hour, the receiver goes on");
        campaign.recording.failed = true;
        // The failed hour is the start time floored to the hour, e.g. 7265000 ms gives 7200000;
        // Record skips buffers until one reaches a later hour.
        campaign.failedHourUtcMs = start / HOUR_MS * HOUR_MS;
        return false;
    }
    return true;
}

// Samples `first`..`first + count - 1` into the hourly files (`bytes` null:
// silence), a new file at each hour's first sample.
void RecordHourly(Campaign& campaign, const unsigned char* bytes, std::int64_t first, std::int64_t count)
{
    while (count > 0 && !campaign.recording.failed) {
        if (!campaign.recording.file && !OpenHourFile(campaign, first))
            return;
        // Each pass writes no further than the first sample of the next hour. E.g. with `next`
        // 100000, `first` 99200 and `count` 1600, 800 samples close this file and the next pass
        // opens the next hour's file for the rest.
        const std::int64_t hourStart = campaign.recording.startUtcMs / HOUR_MS * HOUR_MS;
        const std::int64_t next = FirstSampleFrom(campaign, hourStart + HOUR_MS);
        const std::int64_t n = std::min(count, next - first);
        // Two bytes per sample, matching the 16-bit PCM the capture delivers.
        const bool written = bytes ? WriteCaptureRecording(campaign.recording, bytes, static_cast<std::size_t>(n) * 2)
                                   : WriteCaptureSilence(campaign.recording, n);
        if (!written) {
            Notice(campaign,
                   campaign.recording.error + "; recording stopped until the next hour, the receiver goes on");
            campaign.failedHourUtcMs = hourStart;
            return;
        }
        if (bytes)
            bytes += n * 2;
        first += n;
        count -= n;
        campaign.recordedUpTo = first;
        // Closing the file here makes the next pass, or the next call, open the following hour's
        // file at `first`.
        if (first == next)
            CloseCaptureRecording(campaign.recording);  // the hour is whole
    }
}

// Silence in the hourly files up to sample `end` (lost samples, a gap), a
// marked gap's mark at its start.
void RecordSilenceUpTo(Campaign& campaign, std::int64_t end)
{
    // Taking and clearing the mark at once means one gap is marked at most once; -1 means no mark.
    const std::int64_t gapStart = campaign.markedGapStart;
    campaign.markedGapStart = -1;
    // The mark is written only when it has not been passed already and fits whole before `end`.
    // Silence fills the space up to its start.
    if (gapStart >= campaign.recordedUpTo && gapStart + GAP_MARK_SAMPLES <= end) {
        RecordHourly(campaign, nullptr, campaign.recordedUpTo, gapStart - campaign.recordedUpTo);
        std::int16_t mark[GAP_MARK_SAMPLES];
        MakeGapMark(campaign.markedGapLength, mark);
        unsigned char bytes[2 * GAP_MARK_SAMPLES];
        PackPcm16(mark, GAP_MARK_SAMPLES, bytes);
        // A failed silence write leaves `recordedUpTo` short of the gap's start, and then the mark
        // is left out rather than written in the wrong place.
        if (campaign.recordedUpTo == gapStart)
            RecordHourly(campaign, bytes, gapStart, GAP_MARK_SAMPLES);
    }
    // What is left up to `end` becomes silence: lost samples, or the rest of a marked gap after
    // its mark.
    if (end > campaign.recordedUpTo)
        RecordHourly(campaign, nullptr, campaign.recordedUpTo, end - campaign.recordedUpTo);
}

void Record(Campaign& campaign, const unsigned char* bytes, std::size_t recordedBytes)
{
    if (!campaign.recordFolder.empty()) {
        const auto samples = static_cast<std::int64_t>(recordedBytes / 2);
        // A failed hour (a full disk, a folder made read-only) is skipped; the
        // next one is recorded from its first sample, which may lie inside this buffer.
        if (campaign.recording.failed) {
            // The hour of this buffer's last sample decides whether recording can start again.
            // While that hour is still the failed one, the whole buffer goes unrecorded.
            const std::int64_t lastHour =
                CaptureSampleUtcMs(campaign.clock, campaign.bufferStart + samples - 1) / HOUR_MS * HOUR_MS;
            if (lastHour <= campaign.failedHourUtcMs)
                return;
            CloseCaptureRecording(campaign.recording);
            campaign.recording = CaptureRecording{};
            campaign.failedHourUtcMs = -1;
            // Recording resumes at the first sample of the new hour, which may lie inside this
            // buffer; `skip` below drops the samples before it.
            campaign.recordedUpTo = FirstSampleFrom(campaign, lastHour);
            Notice(campaign,
                   "recording again from " + FormatUtcIso(CaptureSampleUtcMs(campaign.clock, campaign.recordedUpTo)));
        }
        // Samples lost or missed in a gap are silence at their place.
        if (campaign.recordedUpTo < 0)
            campaign.recordedUpTo = campaign.bufferStart;
        RecordSilenceUpTo(campaign, campaign.bufferStart);
        // Samples already written, or lying before a resumption point, are skipped. E.g. with
        // `bufferStart` 1000, `recordedUpTo` 1400 and 800 samples, 400 are skipped and samples
        // 1400..1799 are written.
        const std::int64_t skip = std::clamp<std::int64_t>(campaign.recordedUpTo - campaign.bufferStart, 0, samples);
        RecordHourly(campaign, bytes + 2 * skip, campaign.bufferStart + skip, samples - skip);
        return;
    }
    if (campaign.recordPath.empty() || campaign.recording.failed)
        return;
    // The single file opens with the first buffer that reaches it, stamped with that buffer's
    // first sample's time.
    if (!campaign.recording.file) {
        const std::int64_t start = CaptureSampleUtcMs(campaign.clock, campaign.bufferStart);
        if (!OpenCaptureRecording(campaign.recording, campaign.recordPath, campaign.sampleRate, start)) {
            Notice(campaign, campaign.recording.error);
            return;
        }
    }
    if (!WriteCaptureRecording(campaign.recording, bytes, recordedBytes))
        Notice(campaign, campaign.recording.error + "; recording stopped, the receiver goes on");
}

}  // namespace

std::string CampaignLogHeader(const Settings& settings, const char* version, std::int64_t startUtcMs)
{
    char text[2048];
    // Any text longer than the buffer is cut short by snprintf; `%%` prints a percent sign. The
    // rate offset is a fraction, so times 1e6 it reads in ppm, e.g. 2.5e-6 prints 2.5.
    std::snprintf(
        text, sizeof text,
        "# sounder %s live log, opened %s\n"
        "# sample rate %d Hz, carrier %.6g Hz, Kalman length %d, clock offset %.1f ppm\n"
        "# utc: time of the block's last sample (ISO 8601, UTC), counted in samples from the first capture "
        "buffer's arrival\n"
        "# time_s: capture time at the end of the block [s]; lost_bytes: capture bytes lost so far\n"
        "# units are in the column names (ms, Hz, dB, ppm); empty: no value in that block\n"
        "# doppler_spread_hz: 2 sigma of the Doppler power spectrum (twice its RMS width, ITU-R F.1487), over 20 s\n"
        "# delay_spread_ms: RMS delay spread, 1 sigma (not 2): the power-weighted RMS of the paths' delays about "
        "their mean\n"
        "# delay_window_ms: the narrowest span of path delays whose paths hold 90 %% of the power (0 for one path)\n"
        "# carrier_offset_hz: + when the received carrier is high (doppler_hz is its opposite); clock_offset_ppm: "
        "what is left after the clock offset in use, signed as the --clock-offset-ppm that would correct it\n",
        version, FormatUtcIso(startUtcMs).c_str(), settings.sampleRate, settings.carrierFrequency,
        settings.kalmanLength, static_cast<double>(settings.sampleRateOffset * 1e6L));
    return text;
}

std::string CampaignLogColumns() { return FormatHeader(ReportRowColumns(true, true)) + '\n'; }

namespace {

const std::vector<int>& AllLogColumns()
{
    // Built once on first use and shared by the log header, the column choice and the published
    // rows.
    static const std::vector<int> columns = ReportRowColumns(true, true);
    return columns;
}

const std::vector<int>& LogColumns(const Campaign& campaign)
{
    // An empty choice means the log keeps every column.
    return campaign.logColumns.empty() ? AllLogColumns() : campaign.logColumns;
}

}  // namespace

bool ChooseCampaignLogColumns(Campaign& campaign, const std::string& list, std::string& error)
{
    const std::vector<int>& all = AllLogColumns();
    // Names are checked in the order given, and that order becomes the log's order. On an error
    // the list keeps the names accepted before it, so the caller should treat a false result as
    // final.
    campaign.logColumns.clear();
    for (const std::string& name : SplitCsvLine(list)) {
        const int index = ReportColumnIndex(name);
        if (std::find(all.begin(), all.end(), index) == all.end()) {
            error = "--log-columns: no column '" + name + "' (the columns: " + FormatHeader(all) + ")";
            return false;
        }
        if (std::find(campaign.logColumns.begin(), campaign.logColumns.end(), index) != campaign.logColumns.end()) {
            error = "--log-columns: '" + name + "' is named twice";
            return false;
        }
        campaign.logColumns.push_back(index);
    }
    return true;
}

void InitCampaign(Campaign& campaign, std::int32_t sampleRate)
{
    // Closing first stops any publisher thread and closes files before the old state is
    // overwritten.
    CloseCampaign(campaign);
    campaign = Campaign{};
    campaign.sampleRate = sampleRate;
}

void SetCampaignOutputs(Campaign& campaign, const std::string& recordPath, const std::string& logPath,
                        const std::string& logFolder, const Settings& settings, const char* version)
{
    campaign.recordPath = recordPath;
    // A log path or a log folder is enough to turn logging on.
    campaign.logging = !logPath.empty() || !logFolder.empty();
    if (!campaign.logging)
        return;
    // The column header comes from LogColumns, so ChooseCampaignLogColumns must run before this
    // call to change the logged columns.
    InitMeasurementLog(campaign.log, logPath, logFolder, CampaignLogHeader(settings, version, UtcNowMs()),
                       FormatHeader(LogColumns(campaign)) + '\n');
}

// Always every column, whatever the log keeps, matching the fields CampaignBlock publishes.
std::vector<std::string> CampaignPublishColumns() { return ReportColumnNames(AllLogColumns()); }

bool SetCampaignPublisher(Campaign& campaign, PublishConfig config, std::string& error)
{
    // Overwriting the caller's columns keeps the message field names in step with
    // RowFields(AllLogColumns()).
    config.columns = CampaignPublishColumns();
    return InitBlockPublisher(campaign.publisher, config, error);
}

void SetCampaignRecordFolder(Campaign& campaign, const std::string& folder, RecordingFormat format)
{
    campaign.recordFolder = folder;
    campaign.recordFormat = format;
}

std::string HourlyRecordingPath(const std::string& folder, std::int64_t utcMs, RecordingFormat format)
{
    char hour[16];
    // The hour of the day, from 00 to 23, names the file inside the day's folder; e.g. a time in
    // the 13th hour gives "13.wav" or "13.flac".
    std::snprintf(hour, sizeof hour, "%02d.%s", static_cast<int>((utcMs - UtcDayStart(utcMs)) / HOUR_MS),
                  format == RecordingFormat::Flac ? "flac" : "wav");
    return (std::filesystem::path(folder) / FormatUtcDay(utcMs) / hour).string();
}

void SetCampaignReplayStart(Campaign& campaign, bool startKnown, std::int64_t startUtcMs)
{
    campaign.wallClock = false;
    // An unknown start puts the clock at 0, and the readout then shows time since the start
    // instead of a UTC time.
    campaign.replayStartUtcMs = startKnown ? startUtcMs : 0;
    campaign.history.elapsed = !startKnown;
}

void CampaignCaptureBuffer(Campaign& campaign, const unsigned char* bytes, std::size_t recordedBytes,
                           std::int64_t nowUtcMs, std::int64_t lostBytesSoFar)
{
    const auto samples = static_cast<std::int64_t>(recordedBytes / 2);
    // Bytes lost since the last buffer were samples before this one.
    campaign.nextSample += (lostBytesSoFar - campaign.lostBytes) / 2;
    campaign.lostBytes = lostBytesSoFar;
    PlaceOnClock(campaign, nowUtcMs, samples);
    // Records this buffer's first index after any lost samples or gap, before Record and
    // CampaignBlock use it.
    campaign.bufferStart = campaign.nextSample;
    Record(campaign, bytes, recordedBytes);
    campaign.nextSample += samples;
}

void CampaignCaptureRestarted(Campaign& campaign) { campaign.restartPending = true; }

void CampaignReplayGap(Campaign& campaign, std::int64_t samples)
{
    // A replay's gap moves the count on and adds to `gapSamples`, with no mark or silence
    // recorded.
    campaign.nextSample += samples;
    campaign.gapSamples += samples;
}

std::int64_t CampaignBlockUtcMs(const Campaign& campaign, int inputIndex)
{
    // Uses the same sample index as CampaignBlock, so both give a block the same time.
    return CaptureSampleUtcMs(campaign.clock, campaign.bufferStart + inputIndex + 1);
}

ChartSample ChartSampleOf(const BlockResult& result, std::int64_t utcMs)
{
    // The measurement stage's values (NaN where the block gave none).
    const BlockMeasurement& m = result.measurement;
    ChartSample sample = EmptyChartSample(utcMs);
    // At most four paths go to the chart; any series for a missing path keeps EmptyChartSample's
    // value.
    for (int p = 0; p < 4; ++p)
        if (p < m.pathCount) {
            sample.values[SERIES_PATH1_DELAY + p] = m.pathDelayMs[p];
            sample.values[SERIES_PATH1_POWER + p] = m.pathPowerDb[p];
        }
    sample.values[SERIES_CARRIER_OFFSET] = m.carrierOffsetHz;
    sample.values[SERIES_DOPPLER_SPREAD] = m.dopplerSpreadHz;
    sample.values[SERIES_SNR] = m.snrDb;
    return sample;
}

namespace {

// A measured column's label and unit in the measurements window, from the report's table.
const char* Label(const std::string& column)
{
    // The name must be one in the report's table, since its index is used directly.
    return ReportColumns()[static_cast<std::size_t>(ReportColumnIndex(column))].readout;
}
const char* Unit(const std::string& column)
{
    return ReportColumns()[static_cast<std::size_t>(ReportColumnIndex(column))].unit;
}

std::string Fixed(double value, int decimals, const char* unit)
{
    // Values that are NaN or infinite show as "-", as do blocks that gave none.
    if (!std::isfinite(value))
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return WithoutNegativeZeros(text);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> CampaignReadout(const Campaign& campaign, const ReceiverDsp& dsp,
                                                                 long double clockOffset)
{
    const BlockMeasurement& m = dsp.result.measurement;
    std::vector<std::pair<std::string, std::string>> lines;
    // Before the first buffer anchors the clock there is no time to show, so "-" stands in its
    // place.
    if (campaign.history.elapsed)
        lines.emplace_back("Time from the start",
                           campaign.clock.anchored ? FormatElapsed(campaign.latest.utcMs, true) : "-");
    else
        lines.emplace_back("Time (UTC)", campaign.clock.anchored ? FormatUtcIso(campaign.latest.utcMs) : "-");
    lines.emplace_back(Label("path_count"), std::to_string(m.pathCount));
    // Every one of MAX_PATHS paths gets a line, whatever their count, so the window's layout stays
    // the same from block to block.
    for (int p = 0; p < MAX_PATHS; ++p) {
        const std::string n = std::to_string(p + 1);
        lines.emplace_back(Label("path" + n + "_delay_ms"),
                           p < m.pathCount ? Fixed(m.pathDelayMs[p], 3, Unit("path" + n + "_delay_ms")) + ", " +
                                                 Fixed(m.pathPowerDb[p], 1, Unit("path" + n + "_power_db"))
                                           : "-");
    }
    lines.emplace_back(Label("delay_spread_ms"), Fixed(m.delaySpreadMs, 3, Unit("delay_spread_ms")));
    lines.emplace_back(Label("delay_window_ms"), Fixed(m.delayWindowMs, 3, Unit("delay_window_ms")));
    lines.emplace_back(Label("carrier_offset_hz"), Fixed(m.carrierOffsetHz, 3, Unit("carrier_offset_hz")));
    lines.emplace_back(Label("doppler_spread_hz"), Fixed(m.dopplerSpreadHz, 2, Unit("doppler_spread_hz")));
    lines.emplace_back(Label("snr_db"), Fixed(m.snrDb, 1, Unit("snr_db")));
    lines.emplace_back(Label("clock_offset_ppm"), Fixed(m.clockOffsetPpm, 2, Unit("clock_offset_ppm")));
    lines.emplace_back(Label("timing_ms"), Fixed(m.timingMs, 3, Unit("timing_ms")));
    // The offset is a fraction; times 1e6 shows it in ppm.
    lines.emplace_back("Clock offset applied", Fixed(static_cast<double>(clockOffset * 1e6L), 1, "ppm"));
    if (dsp.frontEnd.shifted)  // the automatic frequency correction has moved the mixer
        lines.emplace_back("Mixer off the carrier", Fixed(dsp.result.mixerShiftHz, 2, "Hz"));
    lines.emplace_back("Lost capture bytes", std::to_string(campaign.lostBytes));
    return lines;
}

void CampaignBlock(Campaign& campaign, std::int64_t block, const BlockResult& result, const std::string& messageBox,
                   int inputIndex)
{
    // The block's index in the capture, counted from its buffer's start.
    const std::int64_t sample = campaign.bufferStart + inputIndex + 1;
    const std::int64_t utc = CaptureSampleUtcMs(campaign.clock, sample);
    const RadioBlock radio = ReceiverRadioBlock(campaign.radio, utc, MonotonicSeconds());
    // A radio notice goes to the operator and into the log as a comment, then is cleared so it is
    // told once.
    if (!campaign.radio.notice.empty()) {
        Notice(campaign, campaign.radio.notice);
        CampaignLogComment(campaign, utc, campaign.radio.notice);
        campaign.radio.notice.clear();
    }
    // While settling, the block is left out of the chart, the history, the log and the published
    // messages.
    if (radio.settling)  // retuning: the block belongs to no frequency
        return;
    campaign.latest = ChartSampleOf(result, utc);
    campaign.latest.dialHz = campaign.radio.dialHz;
    if (campaign.keepHistory)
        AddToHistory(campaign.history, campaign.latest);
    if (campaign.keepAllSamples)
        campaign.allSamples.push_back(campaign.latest);
    const bool publishing = Publishing(campaign.publisher);
    // With neither a log nor a broker, the chart sample is all this block gives.
    if (!campaign.logging && !publishing)
        return;
    ReportRowInput in;
    in.block = block;
    // The block's end in seconds of capture, e.g. sample 96000 at 48000 Hz is 2.0 s.
    in.timeSeconds = static_cast<double>(sample) / campaign.sampleRate;
    in.result = &result;
    in.messageBox = &messageBox;
    in.dialHz = campaign.radio.dialHz;
    in.utcMs = utc;
    in.lostBytes = campaign.lostBytes;
    if (publishing) {  // every column, whatever the log keeps
        // Publisher notices are taken after each block, so the operator hears of broker trouble
        // while blocks flow.
        PublishBlock(campaign.publisher, utc, RowFields(AllLogColumns(), in));
        for (const std::string& line : TakePublisherNotices(campaign.publisher))
            Notice(campaign, line);
    }
    if (!campaign.logging)
        return;
    std::string row;
    row.reserve(512);
    AppendRow(row, LogColumns(campaign), in);
    switch (WriteLogRow(campaign.log, utc, row)) {
    case LogChange::Failed:
        Notice(campaign, campaign.log.failureText + "; the receiver goes on and the log resumes when it can");
        break;
    case LogChange::Resumed:
        Notice(campaign, "the log resumed in '" + campaign.log.openPath + "' at " + FormatUtcIso(utc));
        // Notice has just set the status; clearing it leaves the resumed line in `notices` only,
        // with the status empty again.
        campaign.status.clear();
        break;
    case LogChange::None: break;
    }
}

void CampaignLogComment(Campaign& campaign, std::int64_t utcMs, const std::string& line)
{
    // Comments are stamped with their UTC time and prefixed with "# ".
    if (campaign.logging)
        WriteLogRow(campaign.log, utcMs, "# " + FormatUtcIso(utcMs) + " " + line);
}

void CampaignNote(Campaign& campaign, std::int64_t utcMs, const std::string& line)
{
    // Capture stopped or came back: the minute before is over whether or not a block follows.
    if (Publishing(campaign.publisher))
        PublishMinute(campaign.publisher, utcMs);
    campaign.status = line;
    CampaignLogComment(campaign, utcMs, line);
}

void CloseCampaign(Campaign& campaign)
{
    if (Publishing(campaign.publisher)) {
        // Closing waits for the sending thread and adds lines about kept or dropped messages.
        // These are taken before the publisher is reset, which frees them, and go to `notices`
        // without changing the status.
        CloseBlockPublisher(campaign.publisher);
        for (const std::string& line : TakePublisherNotices(campaign.publisher))
            campaign.notices.push_back(line);
        campaign.publisher = BlockPublisher{};
    }
    CloseCaptureRecording(campaign.recording);
    CloseMeasurementLog(campaign.log);
}

bool ClaimCampaignOutputs(CampaignClaims& claims, const std::string& recordPath, const std::string& logPath,
                          const std::string& logFolder, std::string& problem, const std::string& recordFolder,
                          const std::string& statusPath)
{
    // Files first, each checked against other programs' folders before this
    // one claims its own (a lock of its own would stand in the way).
    const auto claimFile = [&](OutputLock& lock, const std::string& path, const char* what, bool byName) {
        std::string reason;
        // An empty path has nothing to claim and counts as success. Otherwise no other program's
        // claimed folder may hold the path before this one locks it.
        if (path.empty() || (CheckNoClaimedFolderHolds(path, reason) &&
                             (byName ? ClaimOutputName(lock, path, reason) : ClaimOutputFile(lock, path, reason))))
            return true;
        problem = CannotWriteText(what, path, reason);
        return false;
    };
    const auto claimFolder = [&](OutputLock& lock, const std::string& path, const char* what) {
        std::string reason;
        if (path.empty() || (CheckNoClaimedFolderHolds(path, reason) && ClaimOutputFolder(lock, path, reason)))
            return true;
        problem = CannotWriteText(what, path, reason);
        return false;
    };
    // The claims are made in this order, and the first failure stops the rest and leaves its
    // reason in `problem`.
    if (claimFile(claims.recording, recordPath, "the recording", false) &&
        claimFile(claims.log, logPath, "the log", false) &&
        claimFile(claims.status, statusPath, "the status file", true) &&
        claimFolder(claims.log, logFolder, "the log folder") &&
        claimFolder(claims.recordFolder, recordFolder, "the recording folder"))
        return true;
    // Any claim already made in this call is let go, so a failure leaves nothing held.
    ReleaseCampaignOutputs(claims);
    return false;
}

void ReleaseCampaignOutputs(CampaignClaims& claims)
{
    // Releases all four locks, whether or not they were claimed.
    ReleaseOutput(claims.recording);
    ReleaseOutput(claims.log);
    ReleaseOutput(claims.recordFolder);
    ReleaseOutput(claims.status);
}
