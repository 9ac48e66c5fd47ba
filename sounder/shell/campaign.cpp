/*
 * Runs a live or replayed measurement campaign. It keeps a running sample count that ties each
 * capture buffer and each block to UTC. It writes an optional raw recording, and log rows made of
 * a utc column, the report row and lost_bytes. CampaignCaptureBuffer must run for a buffer before
 * that buffer's blocks reach CampaignBlock or CampaignBlockUtcMs, because all three rely on
 * bufferStart. Problems that leave the receiver running are collected as notices, and the latest
 * one is shown as the status. Output paths are claimed together up front and released together.
 */
#include "campaign.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "chart_csv.h"
#include "headless_replay.h"
#include "number_text.h"
#include "output_path.h"

namespace {

// Each problem is kept in the list and also becomes the current status line.
void Notice(Campaign& campaign, const std::string& text)
{
    campaign.notices.push_back(text);
    campaign.status = text;
}

std::int64_t SampleIndexAt(const Campaign& campaign, std::int64_t utcMs)
{
    // The wall time is turned into a sample count from the clock's anchor. At 9600 Hz, 1500 ms
    // after the anchor gives llround(1500 * 9600 / 1000) = 14400.
    return static_cast<std::int64_t>(
        std::llround(static_cast<double>(utcMs - campaign.clock.anchorUtcMs) * campaign.sampleRate / 1000.0));
}

void PlaceOnClock(Campaign& campaign, std::int64_t nowUtcMs, std::int64_t samples)
{
    // The first buffer anchors the clock. Live capture uses the wall time of the buffer's arrival;
    // a replay uses the recording's start, or 0 when that start is unknown.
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
    // The count is checked against the clock only once after each CampaignCaptureRestarted call.
    if (!campaign.restartPending)
        return;
    // After a gap: this buffer's first sample by the clock; the samples in between are missing.
    campaign.restartPending = false;
    // The gap is where the clock says this buffer began, minus where the count says it begins. For
    // example, at 9600 Hz a 1024-sample buffer arriving 2 s after the anchor began at 19200 - 1024
    // = 18176. With nextSample at 17000, the gap is 1176 samples. A buffer that arrives early (gap
    // <= 0) leaves the count alone.
    const std::int64_t gap = SampleIndexAt(campaign, nowUtcMs) - samples - campaign.nextSample;
    if (gap <= 0)
        return;
    // Moving the count forward makes later block times step over the gap. Writing the same number
    // of silent samples into the recording keeps it in line with the clock.
    campaign.nextSample += gap;
    campaign.gapSamples += gap;
    if (campaign.recording.file && !WriteCaptureSilence(campaign.recording, gap))
        Notice(campaign, campaign.recording.error);
}

void Record(Campaign& campaign, const unsigned char* bytes, std::size_t recordedBytes)
{
    // Nothing is written when no path is set, or once recording.failed is set.
    if (campaign.recordPath.empty() || campaign.recording.failed)
        return;
    // The file opens at the first buffer and is stamped with that buffer's first-sample time. For
    // that reason PlaceOnClock and bufferStart must already be set, as CampaignCaptureBuffer
    // arranges.
    if (!campaign.recording.file) {
        const std::int64_t start = CaptureSampleUtcMs(campaign.clock, campaign.bufferStart);
        if (!OpenCaptureRecording(campaign.recording, campaign.recordPath, campaign.sampleRate, start)) {
            Notice(campaign, campaign.recording.error);
            return;
        }
    }
    // A failed write is reported, but capture and measurement go on.
    if (!WriteCaptureRecording(campaign.recording, bytes, recordedBytes))
        Notice(campaign, campaign.recording.error + "; recording stopped, the receiver goes on");
}

}  // namespace

std::string CampaignLogHeader(const Settings& settings, const char* version, std::int64_t startUtcMs)
{
    char text[2048];
    // A longer header is cut at 2048 bytes by snprintf. The %% prints a literal percent sign.
    // sampleRateOffset is a fraction, so multiplying by 1e6 gives ppm.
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

std::string CampaignLogColumns()
{
    // The full column line is utc, then the report's columns, then lost_bytes, ending with a line
    // feed.
    return std::string("utc,") + ReportHeader() + ",lost_bytes\n";
}

namespace {

std::vector<std::string> AllLogColumns()
{
    std::string line = CampaignLogColumns();
    line.pop_back();  // the line feed
    // The position of a name in this list is the index stored in logColumns and used by
    // ChosenFields.
    return SplitCsvLine(line);
}

// `fields` (a whole row's or the column names) as the chosen columns; the
// message is quoted again, as the full row has it.
std::string ChosenFields(const std::vector<int>& columns, const std::vector<std::string>& fields, bool row)
{
    // The names are built once. names[c] is used only to recognise the message column.
    static const std::vector<std::string> names = AllLogColumns();
    std::string text;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const auto c = static_cast<std::size_t>(columns[k]);
        // An index beyond the end of `fields` gives an empty field.
        const std::string& field = c < fields.size() ? fields[c] : std::string();
        // Only in rows is the message field passed through CsvQuote; names and all other fields
        // are copied just as they were split.
        text += (k ? "," : "") + (row && names[c] == "message" ? CsvQuote(field) : field);
    }
    return text;
}

}  // namespace

bool ChooseCampaignLogColumns(Campaign& campaign, const std::string& list, std::string& error)
{
    // Each name in the comma-separated list must match a log column exactly, and the chosen order
    // is kept in the output.
    const std::vector<std::string> names = AllLogColumns();
    campaign.logColumns.clear();
    for (const std::string& name : SplitCsvLine(list)) {
        const auto at = std::find(names.begin(), names.end(), name);
        // On an unknown name, the error lists every valid column. Names accepted before the
        // failure stay in logColumns.
        if (at == names.end()) {
            std::string all;
            for (const std::string& n : names)
                all += (all.empty() ? "" : ",") + n;
            error = "--log-columns: no column '" + name + "' (the columns: " + all + ")";
            return false;
        }
        const int index = static_cast<int>(at - names.begin());
        // A column named twice is refused rather than written twice.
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
    // Outputs are closed first so that resetting the struct does not leave an open log or
    // recording behind.
    CloseCampaign(campaign);
    campaign = Campaign{};
    campaign.sampleRate = sampleRate;
}

void SetCampaignOutputs(Campaign& campaign, const std::string& recordPath, const std::string& logPath,
                        const std::string& logFolder, const Settings& settings, const char* version)
{
    campaign.recordPath = recordPath;
    // Either a file path or a folder turns logging on; with neither, the log is never set up.
    campaign.logging = !logPath.empty() || !logFolder.empty();
    if (!campaign.logging)
        return;
    // With chosen columns, the column line holds only their names, in the chosen order.
    const std::string columnLine = campaign.logColumns.empty()
                                       ? CampaignLogColumns()
                                       : ChosenFields(campaign.logColumns, AllLogColumns(), false) + "\n";
    InitMeasurementLog(campaign.log, logPath, logFolder, CampaignLogHeader(settings, version, UtcNowMs()), columnLine);
}

void SetCampaignReplayStart(Campaign& campaign, bool startKnown, std::int64_t startUtcMs)
{
    // A replay uses PlaceOnClock's non-wall-clock branch and is anchored at replayStartUtcMs.
    campaign.wallClock = false;
    campaign.replayStartUtcMs = startKnown ? startUtcMs : 0;
}

void CampaignCaptureBuffer(Campaign& campaign, const unsigned char* bytes, std::size_t recordedBytes,
                           std::int64_t nowUtcMs, std::int64_t lostBytesSoFar)
{
    // Two bytes make one sample; an odd last byte is left out by the division.
    const auto samples = static_cast<std::int64_t>(recordedBytes / 2);
    // Bytes lost since the last buffer were samples before this one.
    campaign.nextSample += (lostBytesSoFar - campaign.lostBytes) / 2;
    campaign.lostBytes = lostBytesSoFar;
    PlaceOnClock(campaign, nowUtcMs, samples);
    // bufferStart is this buffer's first sample. Record, CampaignBlockUtcMs and CampaignBlock all
    // count from it.
    campaign.bufferStart = campaign.nextSample;
    Record(campaign, bytes, recordedBytes);
    campaign.nextSample += samples;
}

void CampaignCaptureRestarted(Campaign& campaign)
{
    campaign.restartPending = true;
}

std::int64_t CampaignBlockUtcMs(const Campaign& campaign, int inputIndex)
{
    // The index bufferStart + inputIndex + 1 is the same sample CampaignBlock logs as the block's
    // time.
    return CaptureSampleUtcMs(campaign.clock, campaign.bufferStart + inputIndex + 1);
}

ChartSample ChartSampleOf(const ReceiverDsp& dsp, std::int64_t utcMs)
{
    // The measurement stage's values (NaN where the block gave none).
    const BlockMeasurement& m = dsp.measurement;
    ChartSample sample = EmptyChartSample(utcMs);
    // Only the first four paths with p < pathCount are set; the remaining values stay NaN from
    // EmptyChartSample.
    for (int p = 0; p < 4; ++p)
        if (p < m.pathCount)
            sample.values[SERIES_PATH1_DELAY + p] = m.pathDelayMs[p];
    sample.values[SERIES_CARRIER_OFFSET] = m.carrierOffsetHz;
    sample.values[SERIES_DOPPLER_SPREAD] = m.dopplerSpreadHz;
    sample.values[SERIES_SNR] = m.snrDb;
    return sample;
}

namespace {

std::string Fixed(double value, int decimals, const char* unit)
{
    // NaN and infinite values both show as "-".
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
    const BlockMeasurement& m = dsp.measurement;
    std::vector<std::pair<std::string, std::string>> lines;
    // No time is shown until the clock has been anchored.
    lines.emplace_back("Time (UTC)", campaign.clock.anchored ? FormatUtcIso(campaign.latest.utcMs) : "-");
    lines.emplace_back("Paths", std::to_string(m.pathCount));
    for (int p = 0; p < 4; ++p)
        lines.emplace_back("Path " + std::to_string(p + 1) + " delay, power",
                           p < m.pathCount ? Fixed(m.pathDelayMs[p], 3, "ms") + ", " + Fixed(m.pathPowerDb[p], 1, "dB")
                                           : "-");
    lines.emplace_back("Delay spread (RMS)", Fixed(m.delaySpreadMs, 3, "ms"));
    lines.emplace_back("Delay window (90 %)", Fixed(m.delayWindowMs, 3, "ms"));
    lines.emplace_back("Carrier offset", Fixed(m.carrierOffsetHz, 3, "Hz"));
    lines.emplace_back("Doppler spread (2\u03c3)", Fixed(m.dopplerSpreadHz, 2, "Hz"));
    lines.emplace_back("SNR in 3 kHz", Fixed(m.snrDb, 1, "dB"));
    lines.emplace_back("Clock offset left", Fixed(m.clockOffsetPpm, 2, "ppm"));
    lines.emplace_back("Timing in the frame", Fixed(m.timingMs, 3, "ms"));
    // clockOffset is a fraction, so 2.5e-6 shows as 2.5 ppm.
    lines.emplace_back("Clock offset applied", Fixed(static_cast<double>(clockOffset * 1e6L), 1, "ppm"));
    lines.emplace_back("Lost capture bytes", std::to_string(campaign.lostBytes));
    return lines;
}

void CampaignBlock(Campaign& campaign, std::int64_t block, const ReceiverDsp& dsp, const std::string& messageBox,
                   int inputIndex)
{
    const std::int64_t sample = campaign.bufferStart + inputIndex + 1;
    const std::int64_t utc = CaptureSampleUtcMs(campaign.clock, sample);
    campaign.latest = ChartSampleOf(dsp, utc);
    // History and the full sample list are kept whether or not logging is on.
    if (campaign.keepHistory)
        AddToHistory(campaign.history, campaign.latest);
    if (campaign.keepAllSamples)
        campaign.allSamples.push_back(campaign.latest);
    if (!campaign.logging)
        return;
    // time_s is sample / sampleRate, so sample 96000 at 9600 Hz gives 10 s. No dial frequency is
    // passed, so dialHz takes its default.
    std::string row = FormatUtcIso(utc) + ',' +
                      FormatReportRow(block, static_cast<double>(sample) / campaign.sampleRate, dsp, messageBox) +
                      ',' + std::to_string(campaign.lostBytes);
    if (!campaign.logColumns.empty())
        row = ChosenFields(campaign.logColumns, SplitCsvLine(row), true);
    // A failed write is reported and the receiver keeps running. On resuming, a notice is added
    // and the status is cleared, so the failure text does not stay on show.
    switch (WriteLogRow(campaign.log, utc, row)) {
    case LogChange::Failed:
        Notice(campaign, campaign.log.failureText + "; the receiver goes on and the log resumes when it can");
        break;
    case LogChange::Resumed:
        Notice(campaign, "the log resumed in '" + campaign.log.openPath + "' at " + FormatUtcIso(utc));
        campaign.status.clear();
        break;
    case LogChange::None:
        break;
    }
}

void CampaignLogComment(Campaign& campaign, std::int64_t utcMs, const std::string& line)
{
    // Comment lines go to the log only while logging is on, and each starts with '#'.
    if (campaign.logging)
        WriteLogRow(campaign.log, utcMs, "# " + FormatUtcIso(utcMs) + " " + line);
}

void CampaignNote(Campaign& campaign, std::int64_t utcMs, const std::string& line)
{
    campaign.status = line;
    CampaignLogComment(campaign, utcMs, line);
}

void CloseCampaign(Campaign& campaign)
{
    CloseCaptureRecording(campaign.recording);
    CloseMeasurementLog(campaign.log);
}

bool ClaimCampaignOutputs(CampaignClaims& claims, const std::string& recordPath, const std::string& logPath,
                          const std::string& logFolder, std::string& problem)
{
    std::string reason;
    // The first claim that fails sets the problem text and stops the chain.
    if (!recordPath.empty() && !ClaimOutputFile(claims.recording, recordPath, reason))
        problem = CannotWriteText("the recording", recordPath, reason);
    else if (!logPath.empty() && !ClaimOutputFile(claims.log, logPath, reason))
        problem = CannotWriteText("the log", logPath, reason);
    else if (!logFolder.empty() && !ClaimOutputFolder(claims.log, logFolder, reason))
        problem = CannotWriteText("the log folder", logFolder, reason);
    else
        return true;
    // Claims that succeeded before the failure are released too, so no output stays half claimed.
    ReleaseCampaignOutputs(claims);
    return false;
}

void ReleaseCampaignOutputs(CampaignClaims& claims)
{
    ReleaseOutput(claims.recording);
    ReleaseOutput(claims.log);
}
