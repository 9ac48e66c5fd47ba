/*
 * Writes the receiver's 16-bit mono capture to a sound file through libsndfile, and reads back a
 * file's gap marks and start time. OpenCaptureRecording comes first: it resets the
 * CaptureRecording, creates the file and keeps its handle. WriteCaptureRecording,
 * WriteCaptureSilence and WriteCaptureGap then all append through WriteSamples, which counts
 * frames and records the first failure, after which each write returns false.
 * CloseCaptureRecording closes the handle and deletes a failed file that holds no sample. For
 * reading, ScanForGapMarks takes blocks in order with one GapMarkScanner kept between calls, and
 * FinishGapMarkScan ends the scan.
 */
#include "platform/capture_recording.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sndfile.h>

#include "common/utc_time.h"
#include "common/pcm16.h"

namespace {

// Fills the broadcast-extension chunk: the date and time fields, and a 64-bit sample count split
// into two 32-bit halves. The count multiplies before it divides so milliseconds are kept:
// 12:00:00.001 at 48000 Hz gives 43,200,001 × 48000 / 1000 = 2,073,600,048.
void SetBroadcastInfo(SNDFILE* file, std::int64_t startUtcMs, std::int32_t sampleRate)
{
    SF_BROADCAST_INFO info{};
    const std::string day = FormatUtcDay(startUtcMs);
    const std::string time = FormatUtcTimeOfDay(startUtcMs, true);
    // The zeroed struct keeps a shorter text terminated; a longer one is cut at the field's size,
    // with no terminator.
    std::memcpy(info.origination_date, day.data(), std::min(day.size(), sizeof info.origination_date));
    std::memcpy(info.origination_time, time.data(), std::min(time.size(), sizeof info.origination_time));
    std::snprintf(info.description, sizeof info.description, "Receiver capture, first sample %s",
                  FormatUtcIso(startUtcMs).c_str());
    std::snprintf(info.originator, sizeof info.originator, "sounder");
    // Samples since midnight (UTC) at the first sample.
    const auto reference = static_cast<std::uint64_t>((startUtcMs - UtcDayStart(startUtcMs)) *
                                                      static_cast<std::int64_t>(sampleRate) / 1000);
    info.time_reference_low = static_cast<std::uint32_t>(reference & 0xFFFFFFFFu);
    info.time_reference_high = static_cast<std::uint32_t>(reference >> 32);
    info.version = 1;
    sf_command(file, SFC_SET_BROADCAST_INFO, &info, sizeof info);
}

// A file that does not open as a sound file with at least one sample is no
// recording, and is removed.
void RemoveIfNoRecording(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // Opened only to read the frame count; the handle is closed at once.
    if (file)
        sf_close(file);
    if (!file || info.frames == 0)
        std::remove(path.c_str());
}

// Only the first failure's text is kept; later ones leave `error` as it is. Returning false lets
// callers write `return Fail(...)`.
bool Fail(CaptureRecording& recording, const char* what)
{
    if (!recording.failed) {
        recording.failed = true;
        recording.error = "cannot write the recording '" + recording.path + "': " + what;
    }
    return false;
}

}  // namespace

bool OpenCaptureRecording(CaptureRecording& recording, const std::string& path, std::int32_t sampleRate,
                          std::int64_t startUtcMs, RecordingFormat format)
{
    // Closing first means reusing a struct that is still open does not leave its handle behind;
    // the reset then clears frames, failed and error.
    CloseCaptureRecording(recording);
    recording = CaptureRecording{};
    recording.path = path;
    recording.sampleRate = sampleRate;
    recording.startUtcMs = startUtcMs;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    // Either way the file is one channel of 16-bit PCM.
    info.format =
        format == RecordingFormat::Flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        // With a null handle, sf_strerror gives the reason the last sf_open failed.
        Fail(recording, sf_strerror(nullptr));
        RemoveIfNoRecording(path);  // made, but its header did not fit
        return false;
    }
    if (format == RecordingFormat::Flac) {
        // Set before the first sample: the stream's metadata goes first.
        sf_set_string(file, SF_STR_DATE, FormatUtcIso(startUtcMs).c_str());
        sf_set_string(file, SF_STR_SOFTWARE, "sounder");
        recording.file = file;
        return true;
    }
    // Written as WAV while under 4 GB; the header is kept up to date after every write.
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    SetBroadcastInfo(file, startUtcMs, sampleRate);
    sf_set_string(file, SF_STR_DATE, FormatUtcIso(startUtcMs).c_str());
    sf_set_string(file, SF_STR_SOFTWARE, "sounder");
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    recording.file = file;
    return true;
}

namespace {

// Returns false without writing when an earlier write failed or no file is open. `frames` grows
// only after a complete write, so it counts the samples that reached the file.
bool WriteSamples(CaptureRecording& recording, const short* samples, sf_count_t count)
{
    if (recording.failed || !recording.file)
        return false;
    SNDFILE* file = recording.file;
    if (sf_write_short(file, samples, count) != count)
        return Fail(recording, sf_strerror(file));
    recording.frames += count;
    return true;
}

}  // namespace

// Unpacks at most 1024 samples at a time into a stack buffer. Example: 4097 bytes make 2048
// samples, written in two blocks of 1024, and the last byte is dropped.
bool WriteCaptureRecording(CaptureRecording& recording, const unsigned char* bytes, std::size_t recordedBytes)
{
    short samples[1024];
    std::size_t done = 0;
    const std::size_t total = recordedBytes / 2;
    while (done < total) {
        const std::size_t count = std::min<std::size_t>(total - done, 1024);
        UnpackPcm16(bytes + 2 * done, samples, count);
        if (!WriteSamples(recording, samples, static_cast<sf_count_t>(count)))
            return false;
        done += count;
    }
    // With nothing to write, the result is still false after an earlier failure.
    return !recording.failed;
}

bool WriteCaptureSilence(CaptureRecording& recording, std::int64_t count)
{
    // One shared block of zeros; a count of 2500 writes 1024, 1024 and 452 samples. A count of
    // zero or less writes nothing.
    static const short zeros[1024] = {};
    while (count > 0) {
        const std::int64_t n = std::min<std::int64_t>(count, 1024);
        if (!WriteSamples(recording, zeros, n))
            return false;
        count -= n;
    }
    return !recording.failed;
}

namespace {

// The mark's fixed part: the bits of 0xB38F0E6D as ±1.
constexpr std::uint32_t GAP_MARK_PATTERN = 0xB38F0E6Du;

// Sample i is bit 31 − i of the pattern, so the most significant bit comes first: +1 for a set
// bit, −1 for a clear one.
std::int16_t PatternSample(int i) { return ((GAP_MARK_PATTERN >> (GAP_MARK_PATTERN_SAMPLES - 1 - i)) & 1u) ? 1 : -1; }

// Whether the first `count` held samples can begin a mark.
bool CanBeginMark(const std::int16_t* held, int count)
{
    // A prefix test: the pattern positions must match exactly, and the length positions only need
    // to be ±1. The scanner keeps holding samples as long as this holds.
    for (int i = 0; i < count; ++i) {
        if (i < GAP_MARK_PATTERN_SAMPLES ? held[i] != PatternSample(i) : (held[i] != 1 && held[i] != -1))
            return false;
    }
    return true;
}

// Reads the 48 length samples, most significant first. The result is at least GAP_MARK_SAMPLES, so
// the scanner's count of samples to skip is never negative.
std::int64_t MarkedLength(const std::int16_t* mark)
{
    std::int64_t length = 0;
    for (int i = GAP_MARK_PATTERN_SAMPLES; i < GAP_MARK_SAMPLES; ++i)
        length = 2 * length + (mark[i] == 1 ? 1 : 0);
    return std::max<std::int64_t>(length, GAP_MARK_SAMPLES);
}

}  // namespace

void MakeGapMark(std::int64_t length, std::int16_t* mark)
{
    for (int i = 0; i < GAP_MARK_PATTERN_SAMPLES; ++i)
        mark[i] = PatternSample(i);
    // Fills from the last sample backwards, halving as it goes. For a length of 100 (binary
    // 1100100) the last seven samples read +1 +1 −1 −1 +1 −1 −1, and the earlier length samples
    // are −1.
    for (int i = GAP_MARK_SAMPLES - 1; i >= GAP_MARK_PATTERN_SAMPLES; --i, length /= 2)
        mark[i] = (length % 2) ? 1 : -1;
}

bool WriteCaptureGap(CaptureRecording& recording, std::int64_t count)
{
    short mark[GAP_MARK_SAMPLES];
    MakeGapMark(count, mark);
    // The mark, then count − GAP_MARK_SAMPLES zeros, so the gap is `count` samples in all. A
    // smaller count writes only the mark, and the zeros are written only if the mark was.
    return WriteSamples(recording, mark, GAP_MARK_SAMPLES) && WriteCaptureSilence(recording, count - GAP_MARK_SAMPLES);
}

// The scanner carries state between calls: `pending` holds samples that may still begin a mark,
// and `skipping` holds the gap samples still to drop.
void ScanForGapMarks(GapMarkScanner& scanner, const std::int16_t* samples, int count, const GapSamplesSink& onSamples,
                     const GapSink& onGap)
{
    std::int16_t run[GAP_RUN_SAMPLES];  // samples to pass on, flushed before a gap and when full
    int runCount = 0;
    const auto flush = [&] {
        if (runCount > 0)
            onSamples(run, runCount);
        runCount = 0;
    };
    const auto pass = [&](std::int16_t v) {
        run[runCount++] = v;
        if (runCount == GAP_RUN_SAMPLES)
            flush();
    };
    for (int n = 0; n < count; ++n) {
        if (scanner.skipping > 0) {
            const int skip = static_cast<int>(std::min<std::int64_t>(scanner.skipping, count - n));
            scanner.skipping -= skip;
            // Together with the loop's own increment, n moves forward by `skip`, so up to the rest
            // of the block is dropped at once.
            n += skip - 1;
            continue;
        }
        if (scanner.pendingCount == 0 && samples[n] != PatternSample(0)) {  // nearly every sample
            pass(samples[n]);
            continue;
        }
        scanner.pending[scanner.pendingCount++] = samples[n];
        // Held samples that cannot begin a mark go on, oldest first.
        while (scanner.pendingCount > 0 && !CanBeginMark(scanner.pending, scanner.pendingCount)) {
            pass(scanner.pending[0]);
            // Once the oldest sample is dropped, the rest is tested again from its new start, so a
            // mark that begins inside the held samples is still found.
            std::copy(scanner.pending + 1, scanner.pending + scanner.pendingCount, scanner.pending);
            --scanner.pendingCount;
        }
        if (scanner.pendingCount == GAP_MARK_SAMPLES) {
            // The samples before the mark go to onSamples before onGap reports the gap, so the
            // order matches the recording.
            flush();
            const std::int64_t length = MarkedLength(scanner.pending);
            scanner.pendingCount = 0;
            // The zeros after the mark are dropped, possibly across later calls, and never passed
            // on.
            scanner.skipping = length - GAP_MARK_SAMPLES;
            onGap(length);
        }
    }
    // Held samples stay in the scanner for the next call; only the run is passed on here.
    flush();
}

void FinishGapMarkScan(GapMarkScanner& scanner, const GapSamplesSink& onSamples)
{
    // At the end, held samples never completed a mark, so they go on as ordinary samples.
    if (scanner.pendingCount > 0)
        onSamples(scanner.pending, scanner.pendingCount);
    scanner.pendingCount = 0;
}

void CloseCaptureRecording(CaptureRecording& recording)
{
    const bool open = recording.file != nullptr;
    // A failed close is marked as a failure, but only if none was recorded before.
    if (open && sf_close(recording.file) != 0)
        Fail(recording, "the file could not be closed");
    recording.file = nullptr;
    // A recording that failed before a sample of it reached the disk is no
    // recording: no file is left.
    if (open && recording.failed)
        RemoveIfNoRecording(recording.path);
}

bool ReadRecordingStartUtc(sf_private_tag* handle, std::int32_t fileRate, std::int64_t& startUtcMs)
{
    SNDFILE* file = handle;
    // The ISO date text, written for both formats, is tried first; the broadcast chunk exists only
    // in WAV files.
    if (const char* date = sf_get_string(file, SF_STR_DATE)) {
        if (const auto parsed = ParseUtcIso(date)) {
            startUtcMs = *parsed;
            return true;
        }
    }
    SF_BROADCAST_INFO info{};
    // A rate of zero or less is refused before the division below.
    if (fileRate <= 0 || sf_command(file, SFC_GET_BROADCAST_INFO, &info, sizeof info) != SF_TRUE)
        return false;
    // strnlen bounds the read, since a full date field has no terminator.
    const std::string day(info.origination_date, strnlen(info.origination_date, sizeof info.origination_date));
    const auto midnight = ParseUtcIso(day + "T00:00:00Z");
    if (!midnight)
        return false;
    const std::uint64_t reference =
        (static_cast<std::uint64_t>(info.time_reference_high) << 32) | info.time_reference_low;
    // The reverse of SetBroadcastInfo: 2,073,600,048 samples × 1000 / 48000 = 43,200,001 ms after
    // midnight.
    startUtcMs = *midnight + static_cast<std::int64_t>(reference * 1000 / static_cast<std::uint64_t>(fileRate));
    return true;
}
