#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sounder/campaign/block_publisher.h"
#include "platform/capture_recording.h"
#include "sounder/campaign/chart_data.h"
#include "sounder/campaign/measurement_log.h"
#include "platform/output_lock.h"
#include "sounder/receiver/receive_pipeline.h"
#include "sounder/receiver/receiver_radio.h"
#include "common/settings_file.h"
#include "common/utc_time.h"

// What a long unattended run keeps beside the receiver window: the capture's
// time line (sample count anchored to UTC), the recording of the raw capture,
// the live log of one row per block. Free of any toolkit; the program hands in
// each capture buffer before the chain sees it, and each block after it.
struct Campaign {
    std::int32_t sampleRate = 9600;  // samples per second
    // Live: sample 0 is placed on the system clock at the first buffer. A
    // replay places it at the recording's own start (or at the epoch when the
    // recording names none).
    bool wallClock = true;
    std::int64_t replayStartUtcMs = 0;
    CaptureClock clock;
    std::int64_t nextSample = 0;   // index of the next buffer's first sample (lost and gap samples counted)
    std::int64_t bufferStart = 0;  // index of the current buffer's first sample
    std::int64_t lostBytes = 0;    // capture bytes lost so far (the device's count)
    bool restartPending = false;   // capture restarted after a gap: the next buffer is placed by the clock
    std::int64_t gapSamples = 0;   // samples of all gaps so far (silence in the recording)

    std::string recordPath;  // empty: no recording
    // --record-dir: one recording per UTC hour, FOLDER/YYYY-MM-DD/HH.flac (or .wav),
    // each starting at its hour's first sample: no gap and no overlap between files.
    std::string recordFolder;  // empty: no hourly recordings
    RecordingFormat recordFormat = RecordingFormat::Flac;
    std::int64_t recordedUpTo = -1;     // hourly: index of the next sample the files are owed; -1: none yet
    std::int64_t failedHourUtcMs = -1;  // hourly: start of the hour whose file failed; the next hour tries again
    // Hourly: a capture gap to mark in the files (written with the next
    // buffer), so that a replay starts its chain afresh there as the live run did.
    std::int64_t markedGapStart = -1;  // its first sample; -1: none
    std::int64_t markedGapLength = 0;  // its samples, mark included
    CaptureRecording recording;
    bool logging = false;
    MeasurementLog log;
    // The log's columns, as positions in ReportColumns() in the order chosen
    // (--log-columns); empty: every column of CampaignLogColumns().
    std::vector<int> logColumns;

    // The measurements window's history over 24 h (bounded), and every block's
    // sample for a plot of a whole recording (grows with it; only when asked).
    bool keepHistory = false;
    MeasurementHistory history;
    bool keepAllSamples = false;
    std::vector<ChartSample> allSamples;
    ChartSample latest;  // the last block's values

    BlockPublisher publisher;  // --publish: each log row to a broker
    ReceiverRadio radio;       // --rig/--rigctld/--schedule: the dial of every block, retuning

    std::string status;                // one line on the log and recording ("" while all is well)
    std::vector<std::string> notices;  // lines to tell the operator once; the window or headless run takes them
};

// The log's '#' header: program version, settings, units.
std::string CampaignLogHeader(const Settings& settings, const char* version, std::int64_t startUtcMs);
// The log's column names: utc, the report's columns, lost_bytes.
std::string CampaignLogColumns();

void InitCampaign(Campaign& campaign, std::int32_t sampleRate);
// Chooses the log's columns by name from CampaignLogColumns() ("utc,snr_db,
// path1_delay_ms"), in that order; false with a one-line reason naming an
// unknown or repeated column. Call before SetCampaignOutputs.
bool ChooseCampaignLogColumns(Campaign& campaign, const std::string& list, std::string& error);
// Live options: a recording into `recordPath`, a log into `logPath` or one
// file a day in `logFolder` (all may be empty).
void SetCampaignOutputs(Campaign& campaign, const std::string& recordPath, const std::string& logPath,
                        const std::string& logFolder, const Settings& settings, const char* version);
// The names of the log's columns, each row published with them.
std::vector<std::string> CampaignPublishColumns();
// Publishes every block's log row (whether or not a log is written) with
// `config` (its columns set here); false with a one-line reason.
bool SetCampaignPublisher(Campaign& campaign, PublishConfig config, std::string& error);
// A replay: times count from the recording's start.
// Hourly recordings into `folder` (with the outputs above; FLAC unless told).
void SetCampaignRecordFolder(Campaign& campaign, const std::string& folder, RecordingFormat format);
// The file of the hour holding `utcMs`: FOLDER/YYYY-MM-DD/HH.flac (or .wav).
std::string HourlyRecordingPath(const std::string& folder, std::int64_t utcMs, RecordingFormat format);
void SetCampaignReplayStart(Campaign& campaign, bool startKnown, std::int64_t startUtcMs);

// A capture buffer with `recordedBytes` arrived at `nowUtcMs`; the device had
// lost `lostBytesSoFar` bytes in all by then. Records it.
void CampaignCaptureBuffer(Campaign& campaign, const unsigned char* bytes, std::size_t recordedBytes,
                           std::int64_t nowUtcMs, std::int64_t lostBytesSoFar);
// Capture stopped (the sound server went away) and will start again: the
// next buffer is placed on the clock, and the recording gets silence for the gap.
void CampaignCaptureRestarted(Campaign& campaign);
// A replay passed over a marked gap of `samples`: the samples after it lie that much later.
void CampaignReplayGap(Campaign& campaign, std::int64_t samples);

// The time of the block completed at input sample `inputIndex` of the current buffer.
std::int64_t CampaignBlockUtcMs(const Campaign& campaign, int inputIndex);
// The chart values of a block that ended at `utcMs`.
ChartSample ChartSampleOf(const BlockResult& result, std::int64_t utcMs);
// The current numbers for the measurements window: name, value with unit.
std::vector<std::pair<std::string, std::string>> CampaignReadout(const Campaign& campaign, const ReceiverDsp& dsp,
                                                                 long double clockOffset);
// After block `block` (from 1) completed at `inputIndex`: its log row, its chart sample.
void CampaignBlock(Campaign& campaign, std::int64_t block, const BlockResult& result, const std::string& messageBox,
                   int inputIndex);
// A line for the operator about capture (lost, back) at `utcMs`: kept in the
// log as a comment line among the rows.
void CampaignNote(Campaign& campaign, std::int64_t utcMs, const std::string& line);
// A '#' line with its time among the log's rows, and nothing else.
void CampaignLogComment(Campaign& campaign, std::int64_t utcMs, const std::string& line);
void CloseCampaign(Campaign& campaign);

// The live outputs, claimed before capture starts (see output_lock.h) and
// held to the end: what cannot be written, or another receiver writes, is
// refused before the run rather than found during it.
struct CampaignClaims {
    OutputLock recording;
    OutputLock log;  // the log file, or the folder of day logs
    OutputLock recordFolder;
    OutputLock status;  // the status file (its name: the file is replaced at each write)
};
// False with one line for the operator ("cannot write the log 'x': Permission
// denied"). A file inside another program's claimed folder is refused too.
bool ClaimCampaignOutputs(CampaignClaims& claims, const std::string& recordPath, const std::string& logPath,
                          const std::string& logFolder, std::string& problem, const std::string& recordFolder = {},
                          const std::string& statusPath = {});
void ReleaseCampaignOutputs(CampaignClaims& claims);
