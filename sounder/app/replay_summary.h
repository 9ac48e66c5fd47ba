#pragma once

// What a headless replay prints at its end: the medians and counts over the
// blocks, the corrections it applied, and the same per dial frequency.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sounder/app/printed_median.h"
#include "sounder/receiver/chain_lock.h"
#include "sounder/receiver/clock_correction.h"
#include "sounder/receiver/frequency_correction.h"
#include "sounder/receiver/receive_pipeline.h"

// What a replay tells at its end. The Doppler's median is over the blocks in
// which the beacon was detected, the measurements' over the blocks whose
// measurement state is tracking, each at the resolution it is printed with; their
// memory does not grow with the length of the recording.
struct ReplaySummary {
    std::int64_t blocks = 0;
    std::string lastMessage;  // the station-message box's text at the end
    bool messageSet = false;  // some block set the box
    bool dfeOff = false;      // the data symbols were not decided: no message can be decoded
    std::int64_t framePosCounts[HALF_FRAME_SAMPLES] = {};
    std::int64_t detectedBlocks = 0;                          // blocks in which the beacon was detected
    std::int64_t trackingBlocks = 0;                          // blocks whose measurements were tracking
    std::int64_t foreignBlocks = 0;                           // detected blocks measured as a STANAG 4285 transmission
    PrintedMedian dopplerHz = PrintedMedianAt("%.3f");        // the receiver's Doppler measurement [Hz]
    PrintedMedian snrDb = PrintedMedianAt("%.1f");            // [dB in 3 kHz]
    double snrPowerSum = 0.0;                                 // the finite SNRs as power ratios, summed in block order
    std::int64_t snrCount = 0;                                // and their number
    PrintedMedian carrierOffsetHz = PrintedMedianAt("%.3f");  // [Hz]
    PrintedMedian dopplerSpreadHz = PrintedMedianAt("%.3f");  // [Hz, 2 sigma]
    PrintedMedian delaySpreadMs = PrintedMedianAt("%.3f");    // [ms RMS]
    PrintedMedian delayWindowMs = PrintedMedianAt("%.3f");    // [ms]
    PrintedMedian pathCount = PrintedMedianAt("%.1f");        // 0..MAX_PATHS
    PrintedMedian pathDelayMs[MAX_PATHS];                     // [ms] after path 1 ("%.3f")
    PrintedMedian pathPowerDb[MAX_PATHS] = {PrintedMedianAt("%.1f"), PrintedMedianAt("%.1f"), PrintedMedianAt("%.1f"),
                                            PrintedMedianAt("%.1f")};  // [dB] relative to the strongest
    double lastClockOffsetPpm = 0.0;                                   // the last clock-offset estimate (NaN: none yet)
    double appliedClockOffsetPpm =
        0.0;                      // the resampler's correction during the replay [ppm]; at its end with --auto-clock
    bool autoClock = false;       // the correction followed the estimate
    std::int64_t clockSteps = 0;  // steps it took
    ChainLock chainLock;          // the chain against the paths the measurement tracks
    std::int64_t chainLostBlocks = 0;  // tracking blocks in which the chain had lost the beacon
    std::int64_t chainLosses = 0;      // times it lost it
    bool afc = false;                  // the automatic frequency correction was on
    double mixerShiftHz = 0.0;         // its shift of the mixer at the end [Hz]
};

// `sampleRate`: the chain's, to place its frame against the measured paths.
void AddToSummary(ReplaySummary& summary, const BlockResult& result, std::int32_t sampleRate);
// The automatic correction at the end: what it applied, and what its last
// estimate since its last step says is left.
// What a replay's automatic clock correction found (`found`, a fraction) when
// the settings file keeps `kept`: one line for the operator.
std::string ClockSuggestionText(long double found, long double kept, const std::string& settingsPath);
void NoteClockCorrection(ReplaySummary& summary, const ClockCorrection& correction, long double sampleRateOffset);
// The automatic frequency correction at the end: the shift it applied.
void NoteFrequencyCorrection(ReplaySummary& summary, const FrequencyCorrection& correction);
// Over the blocks in which the beacon was detected, as printed at 0.001 Hz (0
// when there were none).
double MedianDoppler(const ReplaySummary& summary);
// The most frequent framePos, the lowest on ties.
int MostFrequentFramePos(const ReplaySummary& summary);
std::string FormatSummary(const ReplaySummary& summary);

// The blocks of one dial frequency, for the summary per frequency.
struct FrequencySummary {
    double dialHz = 0.0;                     // the radio's dial frequency [Hz]
    std::unique_ptr<ReplaySummary> summary;  // its blocks only (large: held apart)
};
// Adds the block to the summary of `dialHz`, the list kept in frequency
// order; a block on no known frequency (0) goes to none.
void AddToFrequencySummaries(std::vector<FrequencySummary>& summaries, double dialHz, const BlockResult& result,
                             std::int32_t sampleRate);
// The summary of all blocks; when they were on more than one dial frequency,
// then one block of lines per frequency, lowest first, with the figures of
// its blocks (the clock lines, which no band changes, only once above).
std::string FormatSummary(const ReplaySummary& summary, const std::vector<FrequencySummary>& perFrequency);
