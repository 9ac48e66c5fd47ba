#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The receiver's recording of its capture: the 16-bit mono samples exactly
// as the capture buffers brought them (before any clock-offset correction),
// so that a replay of the file takes the same path with the same numbers.
// The header is rewritten after every buffer, so a file cut off by a crash
// still opens with every sample written; the file is RF64 under the hood and
// stays a plain WAV while it is under 4 GB, continuing as RF64 past that.
// The UTC time of the first sample goes into the file's metadata twice: as
// an ISO 8601 text with milliseconds (the creation date of the INFO list)
// and in a broadcast-extension chunk (date, time, samples since midnight).

struct sf_private_tag;

struct CaptureRecording {
    std::string path;
    sf_private_tag* file = nullptr;  // open while recording
    std::int32_t sampleRate = 0;     // samples per second
    std::int64_t startUtcMs = 0;     // time of the first sample [ms since the epoch]
    std::int64_t frames = 0;         // samples written so far
    bool failed = false;             // a write failed; the file holds what came before
    std::string error;               // why, one line
};

enum class RecordingFormat {
    Wav,   // RF64 under the hood, a plain WAV under 4 GB; header kept up to date
    Flac,  // lossless, about half the size; its first sample's time as the date text
};

// Creates `path` (replacing a file of that name). False with `error` set when it cannot be written.
bool OpenCaptureRecording(CaptureRecording& recording, const std::string& path, std::int32_t sampleRate,
                          std::int64_t startUtcMs, RecordingFormat format = RecordingFormat::Wav);
// Appends the buffer's `recordedBytes` (little-endian 16-bit samples; an odd
// last byte is no sample). False once a write has failed (the error text is
// set on the first failure, and nothing more is written).
bool WriteCaptureRecording(CaptureRecording& recording, const unsigned char* bytes, std::size_t recordedBytes);
// Appends `count` zero samples (a stretch with no capture).
bool WriteCaptureSilence(CaptureRecording& recording, std::int64_t count);

// A gap after which the receiver started its chain afresh (capture lost and
// back) is silence that begins with a mark, so that a replay starts its chain
// afresh at the same sample: GAP_MARK_SAMPLES samples of ±1 (−90 dB of full
// scale, silence to a listener and to other tools), the first
// GAP_MARK_PATTERN_SAMPLES a fixed pattern, the rest the gap's length in
// samples, mark included (most significant bit first, +1 for a 1, −1 for a 0),
// then zeros to the gap's end.
inline constexpr int GAP_MARK_PATTERN_SAMPLES = 32;
inline constexpr int GAP_MARK_SAMPLES = GAP_MARK_PATTERN_SAMPLES + 48;
// The mark of a gap of `length` samples (at least GAP_MARK_SAMPLES).
void MakeGapMark(std::int64_t length, std::int16_t* mark);
// Appends a marked gap of `count` samples (at least GAP_MARK_SAMPLES).
bool WriteCaptureGap(CaptureRecording& recording, std::int64_t count);

// Reading a recording back: the samples between the marked gaps, and each gap
// (its whole length, mark included) where it begins. Samples that may begin a
// mark are held until they do or do not.
struct GapMarkScanner {
    std::int16_t pending[GAP_MARK_SAMPLES] = {};  // held samples, oldest first
    int pendingCount = 0;
    std::int64_t skipping = 0;  // samples of a marked gap still to pass over
};
using GapSamplesSink = std::function<void(const std::int16_t* samples, int count)>;
using GapSink = std::function<void(std::int64_t length)>;
inline constexpr int GAP_RUN_SAMPLES = 1024;  // samples at most in one onSamples call
// `count` recorded samples, in order.
void ScanForGapMarks(GapMarkScanner& scanner, const std::int16_t* samples, int count, const GapSamplesSink& onSamples,
                     const GapSink& onGap);
// The recording's end: held samples were no mark.
void FinishGapMarkScan(GapMarkScanner& scanner, const GapSamplesSink& onSamples);
// Closes the file; one that failed before a sample reached the disk is removed.
void CloseCaptureRecording(CaptureRecording& recording);

// The time of a file's first sample from its metadata as written above (the
// ISO text, else the broadcast-extension date and sample count); false when
// the file carries neither.
bool ReadRecordingStartUtc(sf_private_tag* file, std::int32_t fileRate, std::int64_t& startUtcMs);
