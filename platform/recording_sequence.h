#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wav_input.h"

// Several recordings replayed as one stream, in order: the hourly files of an
// unattended run (or any recordings that name their UTC start) join where one
// ends and the next begins, sample for sample, so that the chain runs on as if
// the files had never been split. Where the next file starts later than the
// last one ended, the stream carries a marked gap of that length
// (capture_recording.h), as a recording holds one where capture was lost and
// back: a replay restarts its chain there and its rows keep their UTC time.
// One file is read exactly as WavInput reads it, with or without a UTC start.
struct RecordingSequence {
    std::vector<std::string> paths;        // the files in replay order (folders already listed)
    std::vector<std::int64_t> gapsBefore;  // samples of gap before each file (receiver rate; 0: joined)
    std::size_t current = 0;               // index of the file being read
    WavInput file;                         // that file, open
    std::int32_t sampleRate = 0;           // samples per second delivered
    std::int64_t expectedSamples = 0;      // the whole stream's samples, gaps included, as the headers tell
    // What the replay tells of the stream as a whole (the first file's start).
    std::string warning;          // files cut short, one line
    std::string channelsNote;     // a file of several channels: only the first is read ("" when none)
    bool startKnown = false;      // the first file names the UTC time of its first sample
    std::int64_t startUtcMs = 0;  // that time [ms since the epoch]
    // A gap being handed out: its mark first, then zeros.
    std::int64_t gapLength = 0;  // samples of the gap, mark included
    std::int64_t gapServed = 0;  // samples of it handed out so far
    bool finished = false;       // every file has been read to its end
    std::string failure;         // a file that could not be opened when its turn came ("" when none)
};

// Two files join seamlessly when the second starts within this many
// milliseconds of the first one's end: the start times are whole milliseconds
// and each is rounded from its exact sample time, so a split stream's files
// meet within 1 ms (10 samples at 9600 Hz).
inline constexpr std::int64_t JOIN_TOLERANCE_MS = 2;

// The recordings (.flac, .wav) under `folder` and its day folders, in the
// order of their UTC starts; false with a one-line reason naming the file
// (one that names no start, cannot be read) or the folder (none in it).
bool ListFolderRecordings(const std::string& folder, std::vector<std::string>& paths, std::string& error);
// Opens `paths` (a folder stands for its recordings) as one stream at
// `sampleRate`. Several files must each name their UTC start, share one
// sample rate and follow each other without overlapping; otherwise false
// with a one-line reason naming the file, and nothing opened.
bool OpenRecordingSequence(RecordingSequence& sequence, const std::vector<std::string>& paths, std::int32_t sampleRate,
                           std::string& error);
// Fills up to `count` samples; returns how many (0 once every file is exhausted).
std::size_t ReadRecordingSequence(RecordingSequence& sequence, std::int16_t* out, std::size_t count);
// Samples the stream will give at the receiver's rate, as far as the headers tell.
std::int64_t ExpectedWavSamples(const RecordingSequence& sequence);
// A note for files of several channels: only the first is read ("" for none).
std::string OtherChannelsNote(const RecordingSequence& sequence, const std::string& path);
void CloseRecordingSequence(RecordingSequence& sequence);
