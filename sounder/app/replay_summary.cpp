/*
 * Gathers a replay's block results into a ReplaySummary and renders it as text. AddToSummary
 * counts blocks, chain-lock losses, detections and frame positions, and feeds medians from
 * detected blocks, most measurements only from tracking ones. The Note functions record the
 * automatic clock and frequency corrections. AddToFrequencySummaries keeps one summary per dial
 * frequency in ascending order. FormatSummary prints the whole replay and, with two or more bands,
 * each band indented without its clock lines.
 */
#include "sounder/app/replay_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/number_text.h"
#include "sounder/campaign/chart_data.h"
#include "sounder/receiver/report_row.h"

void AddToSummary(ReplaySummary& summary, const BlockResult& result, std::int32_t sampleRate)
{
    ++summary.blocks;
    // A loss is counted only when WatchChainLock returns true and the lock is then lost.
    // chainLostBlocks instead adds 1 (the bool) for every tracking block while the lock stays
    // lost.
    if (WatchChainLock(summary.chainLock, result, sampleRate) && summary.chainLock.lost)
        ++summary.chainLosses;
    summary.chainLostBlocks += summary.chainLock.lost && result.measurement.state == MeasurementState::Tracking;
    const BlockMeasurement& m = result.measurement;
    if (m.detected) {
        ++summary.detectedBlocks;
        summary.foreignBlocks += m.foreign ? 1 : 0;
        // Doppler enters its median for every detected block, tracking or not, unlike the
        // measurements below.
        AddToPrintedMedian(summary.dopplerHz, result.dopplerHz);
    }
    // The measurements only where they stand behind their values.
    if (m.detected && m.state == MeasurementState::Tracking) {
        ++summary.trackingBlocks;
        AddToPrintedMedian(summary.snrDb, m.snrDb);
        // A non-finite SNR still goes into the median but not into the power mean: 10 dB adds 10
        // to snrPowerSum, 20 dB adds 100.
        if (std::isfinite(m.snrDb)) {
            summary.snrPowerSum += std::pow(10.0, m.snrDb / 10);
            ++summary.snrCount;
        }
        AddToPrintedMedian(summary.carrierOffsetHz, m.carrierOffsetHz);
        AddToPrintedMedian(summary.dopplerSpreadHz, m.dopplerSpreadHz);
        AddToPrintedMedian(summary.delaySpreadMs, m.delaySpreadMs);
        AddToPrintedMedian(summary.delayWindowMs, m.delayWindowMs);
        AddToPrintedMedian(summary.pathCount, static_cast<double>(m.pathCount));
        for (int k = 0; k < MAX_PATHS; ++k) {
            AddToPrintedMedian(summary.pathDelayMs[k], m.pathDelayMs[k]);
            AddToPrintedMedian(summary.pathPowerDb[k], m.pathPowerDb[k]);
        }
        // Only a finite estimate replaces the last one, so a later block without one leaves the
        // earlier value standing.
        if (std::isfinite(m.clockOffsetPpm))
            summary.lastClockOffsetPpm = m.clockOffsetPpm;
    }
    // framePos indexes the counts directly and must lie in 0..HALF_FRAME_SAMPLES-1, the range
    // MostFrequentFramePos scans.
    ++summary.framePosCounts[result.framePos];
    // The last block that set the message wins; messageSet tells an empty message apart from none.
    if (result.messageBoxSet) {
        summary.lastMessage = result.messageBoxText;
        summary.messageSet = true;
    }
}

std::string ClockSuggestionText(long double found, long double kept, const std::string& settingsPath)
{
    char text[512];
    // found and kept are fractions; times 1e6 they print in ppm, so 0.0000032 shows as 3.20 ppm.
    std::snprintf(text, sizeof text,
                  "suggested clock offset: %.2f ppm (the automatic correction's); %s keeps %.2f ppm: "
                  "replay with --save-clock, or give --clock-offset-ppm %.2f, to use it",
                  static_cast<double>(found * 1e6L), settingsPath.c_str(), static_cast<double>(kept * 1e6L),
                  static_cast<double>(found * 1e6L));
    return WithoutNegativeZeros(text);
}

void NoteClockCorrection(ReplaySummary& summary, const ClockCorrection& correction, long double sampleRateOffset)
{
    summary.autoClock = true;
    summary.clockSteps = correction.steps;
    // The applied offset is kept in ppm from the fraction, so 0.000002 gives 2.0. The correction's
    // remaining offset replaces any block's estimate.
    summary.appliedClockOffsetPpm = static_cast<double>(sampleRateOffset * 1000000.0L);
    summary.lastClockOffsetPpm = correction.leftPpm;
}

void NoteFrequencyCorrection(ReplaySummary& summary, const FrequencyCorrection& correction)
{
    summary.afc = true;
    summary.mixerShiftHz = correction.shiftHz;
}

namespace {

// The blocks' SNR averaged as powers [dB]: a fading channel's power is set as
// a mean, and the median of its instantaneous ratio lies below that mean
// (1.6 dB below for one Rayleigh-fading path).
double MeanSnrDb(const ReplaySummary& summary)
{
    // Powers are averaged, not decibels: blocks at 0 and 20 dB give (1 + 100) / 2 = 50.5, or 17.0
    // dB, where averaging dB would give 10. No finite SNR gives NaN, which prints as "none".
    return summary.snrCount > 0 ? 10 * std::log10(summary.snrPowerSum / summary.snrCount) : std::nan("");
}

// "%.2f unit" or "none" for a missing value.
std::string Value(double v, const char* unit, const char* format = "%.3f")
{
    // NaN or infinity prints "none" and drops the unit.
    if (!std::isfinite(v))
        return "none";
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return WithoutNegativeZeros(text) + unit;
}

// "median NAME: VALUE UNIT", the value at the median's own resolution.
std::string MedianLine(const char* name, const PrintedMedian& median, const char* unit)
{
    return std::string("median ") + name + ": " + Value(PrintedMedianValue(median), unit, median.format) + "\n";
}

std::string FormatMeasurementSummary(const ReplaySummary& s, bool withClock = true)
{
    std::string text =
        "beacon detected in: " + std::to_string(s.detectedBlocks) + " of " + std::to_string(s.blocks) + " blocks\n";
    text += "measurements tracking in: " + std::to_string(s.trackingBlocks) +
            " blocks (the values below are over these; the other blocks' rows are empty)\n";
    if (s.chainLostBlocks > 0)
        text += "receive chain off the beacon in: " + std::to_string(s.chainLostBlocks) + " of these blocks (" +
                std::to_string(s.chainLosses) +
                " times: its frame stood away from the measured paths, so its Doppler and message did not follow "
                "them)\n";
    const auto line = [&text](const char* name, const std::string& value) { text += std::string(name) + value + "\n"; };
    text += MedianLine("SNR", s.snrDb, " dB in 3 kHz");
    line("mean SNR: ", Value(MeanSnrDb(s), " dB in 3 kHz (the blocks' ratios averaged as powers)", "%.1f"));
    text += MedianLine("carrier offset", s.carrierOffsetHz, " Hz");
    text += MedianLine("Doppler spread", s.dopplerSpreadHz, " Hz (2 sigma)");
    text += MedianLine("delay spread", s.delaySpreadMs, " ms RMS");
    text += MedianLine("90 % delay window", s.delayWindowMs, " ms");
    text += MedianLine("path count", s.pathCount, "");
    // Paths print in order up to the first one with no finite median delay; any later path is not
    // shown.
    for (int k = 0; k < MAX_PATHS; ++k) {
        const double delay = PrintedMedianValue(s.pathDelayMs[k]);
        if (!std::isfinite(delay))
            break;
        const double power = PrintedMedianValue(s.pathPowerDb[k]);
        text += "median path " + std::to_string(k + 1) + ": delay " + Value(delay, " ms", s.pathDelayMs[k].format) +
                ", power " + Value(power, " dB", s.pathPowerDb[k].format) + "\n";
    }
    if (!withClock)
        return text;
    if (s.autoClock) {
        char applied[160];
        std::snprintf(applied, sizeof applied, "automatic clock correction: %.2f ppm after %lld steps\n",
                      s.appliedClockOffsetPpm, static_cast<long long>(s.clockSteps));
        text += WithoutNegativeZeros(applied);
    }
    if (s.afc)
        text += FrequencyCorrectionText(s.mixerShiftHz) + " at the end\n";
    const double left = s.lastClockOffsetPpm;
    line("clock offset left: ", Value(left, " ppm", "%.2f"));
    if (std::isfinite(left)) {
        // The suggestion adds what is left to what was already applied: 2.0 applied and 0.5 left
        // give 2.5 ppm, shown as 0.0000025 for the settings line.
        const double suggested = s.appliedClockOffsetPpm + left;
        char advice[160];
        std::snprintf(advice, sizeof advice, "suggested --clock-offset-ppm %.1f (line 6 of STANAG.SET: %.7f)\n",
                      suggested, suggested * 1e-6);
        text += WithoutNegativeZeros(advice);
    }
    return text;
}

}  // namespace

double MedianDoppler(const ReplaySummary& summary)
{
    // A non-finite median reads as 0.0 Hz.
    const double median = PrintedMedianValue(summary.dopplerHz);
    return std::isfinite(median) ? median : 0.0;
}

int MostFrequentFramePos(const ReplaySummary& summary)
{
    const auto* first = summary.framePosCounts;
    // max_element returns the first of equal maxima, so ties go to the lowest position; with no
    // blocks every count is zero and 0 is returned.
    return static_cast<int>(std::max_element(first, first + HALF_FRAME_SAMPLES) - first);
}

namespace {

std::string DopplerText(double hz)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", hz);
    return WithoutNegativeZeros(text);
}

}  // namespace

namespace {
std::string FormatSummaryLines(const ReplaySummary& summary, bool withClock);
}  // namespace

std::string FormatSummary(const ReplaySummary& summary) { return FormatSummaryLines(summary, true); }

void AddToFrequencySummaries(std::vector<FrequencySummary>& summaries, double dialHz, const BlockResult& result,
                             std::int32_t sampleRate)
{
    // The negated comparison drops NaN as well as zero and negative dial frequencies.
    if (!(dialHz > 0.0))
        return;
    // Binary search keeps the vector sorted by dial frequency. A frequency not yet present gets an
    // entry at its sorted place, with its clock estimate set to NaN until a tracking block gives
    // one.
    auto it = std::lower_bound(summaries.begin(), summaries.end(), dialHz,
                               [](const FrequencySummary& f, double hz) { return f.dialHz < hz; });
    if (it == summaries.end() || it->dialHz != dialHz) {
        FrequencySummary added;
        added.dialHz = dialHz;
        added.summary = std::make_unique<ReplaySummary>();
        added.summary->lastClockOffsetPpm = std::nan("");
        it = summaries.insert(it, std::move(added));
    }
    AddToSummary(*it->summary, result, sampleRate);
}

std::string FormatSummary(const ReplaySummary& summary, const std::vector<FrequencySummary>& perFrequency)
{
    std::string text = FormatSummary(summary);
    // A single band would only repeat the overall summary, so per-band sections appear only with
    // two or more.
    if (perFrequency.size() < 2)
        return text;
    for (const FrequencySummary& f : perFrequency) {
        ReplaySummary& band = *f.summary;
        // Each band takes the whole run's dfeOff so that its no-message reason matches; the write
        // reaches the band's summary through the unique_ptr.
        band.dfeOff = summary.dfeOff;
        char title[96];
        std::snprintf(title, sizeof title, "on %s (dial frequency %.0f Hz):\n", MegahertzText(f.dialHz).c_str(),
                      f.dialHz);
        text += title;
        const std::string lines = FormatSummaryLines(band, false);
        // Splits the band's text at each newline and indents every line by two spaces; each piece
        // keeps its own newline.
        for (std::size_t at = 0; at < lines.size();) {
            const std::size_t end = lines.find('\n', at);
            text += "  " + lines.substr(at, end - at + 1);
            at = end + 1;
        }
    }
    return text;
}

namespace {

// The summary's lines; without the clock and frequency-correction lines for one band's blocks.
std::string FormatSummaryLines(const ReplaySummary& summary, bool withClock)
{
    char text[512];
    const int pos = MostFrequentFramePos(summary);
    // The message line shows a decoded message, quoted. Failing that it gives a reason: foreign
    // blocks take precedence over DFE off, else "(none)".
    std::snprintf(text, sizeof text,
                  "blocks processed: %lld\n"
                  "last message: %s\n"
                  "median Doppler: %s Hz\n"
                  "most frequent frame position: %d (%lld of %lld blocks)\n",
                  static_cast<long long>(summary.blocks),
                  summary.messageSet      ? CsvQuote(summary.lastMessage).c_str()
                  : summary.foreignBlocks ? "(none: a STANAG 4285 transmission's data is not decoded)"
                  : summary.dfeOff        ? "(none: with DFE off no message can be decoded; --dfe on decodes it)"
                                          : "(none)",
                  DopplerText(MedianDoppler(summary)).c_str(), pos, static_cast<long long>(summary.framePosCounts[pos]),
                  static_cast<long long>(summary.blocks));
    std::string lines = text;
    if (summary.foreignBlocks > 0)
        lines += "measured as: a STANAG 4285 transmission (its preamble and probes) in " +
                 std::to_string(summary.foreignBlocks) + " of " + std::to_string(summary.detectedBlocks) +
                 " blocks with a frame\n";
    // A carrier the plain chain cannot reach, and nothing decoded: say what reaches it.
    const double carrier = PrintedMedianValue(summary.carrierOffsetHz);
    // The --afc hint appears only in the overall summary, when AFC was off, DFE on, nothing was
    // decoded, and the median carrier offset exceeds FRAME_SEARCH_REACH_HZ in magnitude.
    if (withClock && !summary.afc && !summary.messageSet && !summary.dfeOff && std::isfinite(carrier) &&
        std::fabs(carrier) > FRAME_SEARCH_REACH_HZ)
        lines += "try --afc: the carrier is " + DopplerText(carrier) +
                 " Hz off, beyond the plain chain's reach (about 10 Hz), and no message was decoded\n";
    return lines + FormatMeasurementSummary(summary, withClock);
}

}  // namespace
