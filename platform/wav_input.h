#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads any file libsndfile reads, as 16-bit samples of its first channel at
// the receiver's sample rate: another rate is converted with libsamplerate,
// the same rate is passed through sample for sample. Read piece by piece so
// that long recordings need little memory.
struct WavInput {
    std::string path;
    void* file = nullptr;       // SNDFILE*
    void* converter = nullptr;  // SRC_STATE*, only when the rates differ
    int channels = 0;
    std::int32_t fileRate = 0;      // samples per second in the file
    std::int32_t sampleRate = 0;    // samples per second delivered
    std::int64_t fileFrames = 0;    // frames the file holds (a header claiming more is not believed)
    std::string warning;            // something odd about the file that does not stop the replay
    double ratio = 1.0;             // sampleRate / fileRate
    bool inputEnded = false;        // every frame of the file has been read
    bool finished = false;          // the converter has been drained too
    bool startKnown = false;        // the file names the UTC time of its first sample
    std::int64_t startUtcMs = 0;    // that time [ms since the epoch] (capture_recording.h)
    std::vector<float> readFrames;  // interleaved frames as read
    std::vector<short> readShorts;
    std::vector<float> pending;  // first channel, waiting for the converter
    std::size_t pendingUsed = 0;
    std::vector<float> converted;
};

// Opens `path`; on failure (missing, a folder, cannot be read, no samples,
// unusable rate) returns false with a one-line reason naming the file in
// `error`. A WAV file shorter than its header says opens with a warning.
// Why `path` cannot be opened for reading, in the system's words ("No such
// file or directory", "it is a folder, not a recording"); empty when it can.
std::string WhyFileUnreadable(const std::string& path);
// A note for a file of several channels: only the first is read ("" for one).
std::string OtherChannelsNote(const WavInput& input, const std::string& path);
bool OpenWavInput(WavInput& input, const std::string& path, std::int32_t sampleRate, std::string& error);
// Fills up to `count` samples into `out`; returns how many (0 once the file is exhausted).
std::size_t ReadWavInput(WavInput& input, std::int16_t* out, std::size_t count);
// Samples the file will give at the receiver's rate, as far as its header tells.
std::int64_t ExpectedWavSamples(const WavInput& input);
void CloseWavInput(WavInput& input);

// The whole file at once.
bool ReadWavFile(const std::string& path, std::int32_t sampleRate, std::vector<std::int16_t>& samples,
                 std::string& error);
