/*
 * Turns several recordings into one sample stream at the receiver's rate. OpenRecordingSequence
 * expands folders into their recordings sorted by UTC start, probes every file up front and uses
 * PlaceAfter to turn each pair of starts into a gap length, so a file that cannot follow its
 * predecessor fails the open before any sample is read. ReadRecordingSequence then alternates
 * between serving the current file's gap (gapLength, gapServed) and reading that file through
 * WavInput, moving on when it is exhausted.
 */
#include "platform/recording_sequence.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <tuple>

#include <sndfile.h>

#include "platform/capture_recording.h"
#include "common/utc_time.h"

namespace fs = std::filesystem;

namespace {

// Compared case-insensitively, so 'DAY.FLAC' counts; a file with no extension never does.
bool IsRecordingName(const fs::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".flac" || extension == ".wav";
}

// What the replay needs to know of a file before any of it is replayed.
struct FileFacts {
    std::int32_t rate = 0;     // samples per second in the file
    std::int64_t frames = 0;   // frames it holds
    std::int64_t samples = 0;  // samples it gives at the receiver's rate
    bool startKnown = false;
    std::int64_t startUtcMs = 0;  // its first sample [ms since the epoch]
    std::string warning;
    std::string channelsNote;
};

// Opens the file as the replay would, converter included, then closes it, so a file that cannot be
// replayed fails at open time.
bool Probe(const std::string& path, std::int32_t sampleRate, FileFacts& facts, std::string& error)
{
    WavInput input;
    if (!OpenWavInput(input, path, sampleRate, error))
        return false;
    facts.rate = input.fileRate;
    facts.frames = input.fileFrames;
    facts.samples = ExpectedWavSamples(input);
    facts.startKnown = input.startKnown;
    facts.startUtcMs = input.startUtcMs;
    facts.warning = input.warning;
    facts.channelsNote = OtherChannelsNote(input, path);
    CloseWavInput(input);
    return true;
}

std::string Seconds(double milliseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", milliseconds / 1000.0);
    return text;
}

// Where `next` goes after `previous`: the gap between them in samples at
// `sampleRate` (0: they join), or false with the reason when they cannot follow each other.
bool PlaceAfter(const std::string& previousPath, const FileFacts& previous, const std::string& nextPath,
                const FileFacts& next, std::int32_t sampleRate, std::int64_t& gap, std::string& error)
{
    if (!next.startKnown) {
        error = "cannot replay '" + nextPath + "' after '" + previousPath +
                "': it names no UTC start (files join by the start that a recording made with --record carries)";
        return false;
    }
    if (next.rate != previous.rate) {
        error = "cannot replay '" + nextPath + "' after '" + previousPath + "': its rate of " +
                std::to_string(next.rate) + " Hz differs from " + std::to_string(previous.rate) + " Hz";
        return false;
    }
    // Each file is checked only against the one before it, so the whole list must already be in
    // time order.
    if (next.startUtcMs < previous.startUtcMs) {
        error = "cannot replay '" + nextPath + "' after '" + previousPath + "': it starts earlier (" +
                FormatUtcIso(next.startUtcMs) + "); give the files in time order";
        return false;
    }
    // The previous file ends at its start plus its length at its own rate: 34,560,000 frames at
    // 9600 Hz end 3,600,000 ms after its start.
    const double endMs = static_cast<double>(previous.startUtcMs) + 1000.0 * previous.frames / previous.rate;
    const double afterEndMs = static_cast<double>(next.startUtcMs) - endMs;
    // Starting up to JOIN_TOLERANCE_MS before or after that end counts as a join with no gap; only
    // more than that before it is an overlap.
    if (afterEndMs < -static_cast<double>(JOIN_TOLERANCE_MS)) {
        error = "cannot replay '" + nextPath + "' after '" + previousPath + "': it starts " + Seconds(-afterEndMs) +
                " before that one ends (the files overlap)";
        return false;
    }
    gap = 0;
    if (afterEndMs > static_cast<double>(JOIN_TOLERANCE_MS)) {
        // Counted from the previous file's start, so that its rounding does not add up over many files.
        const std::int64_t fromStart =
            std::llround(static_cast<double>(next.startUtcMs - previous.startUtcMs) * sampleRate / 1000.0);
        // At 9600 Hz, an hour file of 34,560,000 samples starting at 0 ms followed by one starting
        // at 3,610,000 ms gives fromStart 34,656,000 and a gap of 96,000 samples. A shorter gap is
        // stretched to GAP_MARK_SAMPLES so the whole mark fits.
        gap = std::max<std::int64_t>(fromStart - previous.samples, GAP_MARK_SAMPLES);
    }
    return true;
}

bool OpenCurrent(RecordingSequence& sequence, std::string& error)
{
    // The gap comes before the file, so it is loaded here and served before the file's first
    // sample; gapsBefore[0] is always 0.
    sequence.gapLength = sequence.gapsBefore[sequence.current];
    sequence.gapServed = 0;
    return OpenWavInput(sequence.file, sequence.paths[sequence.current], sequence.sampleRate, error);
}

// Hands out the rest of the gap before the current file: its mark, then zeros.
std::size_t ServeGap(RecordingSequence& sequence, std::int16_t* out, std::size_t count)
{
    std::int16_t mark[GAP_MARK_SAMPLES];
    // The mark is rebuilt from the full gap length on each call; gapServed keeps the position, so
    // a gap can span many reads.
    MakeGapMark(sequence.gapLength, mark);
    std::size_t n = 0;
    for (; n < count && sequence.gapServed < sequence.gapLength; ++n, ++sequence.gapServed)
        out[n] = sequence.gapServed < GAP_MARK_SAMPLES ? mark[sequence.gapServed] : 0;
    return n;
}

}  // namespace

bool ListFolderRecordings(const std::string& folder, std::vector<std::string>& paths, std::string& error)
{
    // Sorted as tuples: by start, and files with the same start by path.
    std::vector<std::tuple<std::int64_t, std::string>> found;  // (UTC start, path)
    std::error_code ec;
    // The error code stops the walk at the first failure and is checked after the loop, so one
    // unreadable folder fails the listing.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || !IsRecordingName(it->path()))
            continue;
        const std::string path = it->path().string();
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (!file) {
            error = "cannot read '" + path + "': " + sf_strerror(nullptr);
            return false;
        }
        std::int64_t start = 0;
        const bool known = ReadRecordingStartUtc(file, info.samplerate, start);
        sf_close(file);
        if (!known) {
            error = "cannot place '" + path + "' in '" + folder +
                    "': it names no UTC start (a folder's files join by the start that --record-dir writes)";
            return false;
        }
        found.emplace_back(start, path);
    }
    if (ec) {
        error = "cannot read the folder '" + folder + "': " + ec.message();
        return false;
    }
    if (found.empty()) {
        error = "cannot read '" + folder + "': it is a folder holding no recordings (.flac or .wav files)";
        return false;
    }
    std::sort(found.begin(), found.end());
    paths.clear();
    for (const auto& [start, path] : found)
        paths.push_back(path);
    return true;
}

bool OpenRecordingSequence(RecordingSequence& sequence, const std::vector<std::string>& paths, std::int32_t sampleRate,
                           std::string& error)
{
    // Closes a file still open from an earlier use and resets every field, so a sequence may be
    // reopened.
    CloseRecordingSequence(sequence);
    sequence = RecordingSequence{};
    sequence.sampleRate = sampleRate;
    for (const std::string& path : paths) {
        std::error_code ec;
        // A path stands for itself unless it is a folder; an is_directory error leaves it for
        // Probe to report.
        std::vector<std::string> listed{path};
        if (fs::is_directory(path, ec) && !ListFolderRecordings(path, listed, error))
            return false;
        sequence.paths.insert(sequence.paths.end(), listed.begin(), listed.end());
    }
    if (sequence.paths.empty()) {
        error = "no recording to replay";
        return false;
    }
    std::vector<FileFacts> facts(sequence.paths.size());
    sequence.gapsBefore.assign(sequence.paths.size(), 0);
    // Placing file i needs the facts of file i-1, so probing and placing run in one pass in list
    // order.
    for (std::size_t i = 0; i < sequence.paths.size(); ++i) {
        if (!Probe(sequence.paths[i], sampleRate, facts[i], error))
            return false;
        if (i > 0 && !PlaceAfter(sequence.paths[i - 1], facts[i - 1], sequence.paths[i], facts[i], sampleRate,
                                 sequence.gapsBefore[i], error))
            return false;
    }
    // One file is read as it always was, whether it names its start or not.
    if (sequence.paths.size() > 1 && !facts[0].startKnown) {
        error = "cannot replay '" + sequence.paths[0] + "' before '" + sequence.paths[1] +
                "': it names no UTC start (files join by the start that a recording made with --record carries)";
        return false;
    }
    for (std::size_t i = 0; i < facts.size(); ++i) {
        // Gaps are counted in; only the first warning and the first channels note are kept.
        sequence.expectedSamples += sequence.gapsBefore[i] + facts[i].samples;
        if (!facts[i].warning.empty() && sequence.warning.empty())
            sequence.warning = facts[i].warning;
        if (!facts[i].channelsNote.empty() && sequence.channelsNote.empty())
            sequence.channelsNote = facts[i].channelsNote;
    }
    sequence.startKnown = facts[0].startKnown;
    sequence.startUtcMs = facts[0].startUtcMs;
    // Only the first file is opened now; later ones open as the reading reaches them.
    if (!OpenCurrent(sequence, error)) {
        CloseRecordingSequence(sequence);
        return false;
    }
    return true;
}

std::size_t ReadRecordingSequence(RecordingSequence& sequence, std::int16_t* out, std::size_t count)
{
    std::size_t produced = 0;
    while (produced < count && !sequence.finished) {
        if (sequence.gapServed < sequence.gapLength) {
            produced += ServeGap(sequence, out + produced, count - produced);
            continue;
        }
        const std::size_t n = ReadWavInput(sequence.file, out + produced, count - produced);
        produced += n;
        // Zero from ReadWavInput means the current file is exhausted or stopped, so it is closed
        // and the next one opened.
        if (n > 0)
            continue;
        CloseWavInput(sequence.file);
        std::string error;
        // Past the last file the error stays empty, so failure is empty on a normal end.
        if (++sequence.current >= sequence.paths.size() || !OpenCurrent(sequence, error)) {
            // A file that went away since it was checked ends the stream where it stood.
            sequence.failure = error;
            sequence.finished = true;
        }
    }
    return produced;
}

std::int64_t ExpectedWavSamples(const RecordingSequence& sequence) { return sequence.expectedSamples; }

std::string OtherChannelsNote(const RecordingSequence& sequence, const std::string&) { return sequence.channelsNote; }

void CloseRecordingSequence(RecordingSequence& sequence) { CloseWavInput(sequence.file); }
