#pragma once

// A channel recording: the channel the receiver measured, one frame per
// beacon frame, in an HDF5 file that any HDF5 reader understands without
// this code (the layout: docs/channel-recordings.md). Writing appends frame
// by frame and flushes every chunk, so a run that dies loses at most the
// last chunk's frames; reading gives the settings and any run of frames.

#include <cstdint>
#include <string>
#include <vector>

#include "common/complex.h"

inline constexpr int CHANNEL_RECORD_VERSION = 1;
// The text of the root's `format` attribute: what the file is.
inline constexpr const char* CHANNEL_RECORD_FORMAT = "psk-sounder channel recording";
// Taps are stored to a power of two at most 1/TAP_ROUNDING of the frame's
// noise standard deviation (noise_power's square root); a frame without a
// noise power keeps every bit.
inline constexpr double TAP_ROUNDING = 64.0;
// Frames per chunk of every per-frame dataset (about 109 s of frames).
inline constexpr int CHANNEL_RECORD_CHUNK = 1024;

// The measurement's state of a frame, as the report writes it.
enum class ChannelFrameState : std::uint8_t { Acquiring = 0, Tracking = 1, Gap = 2, Ambiguous = 3 };

// What gives the taps their meaning; the same for every frame.
struct ChannelRecordSettings {
    double sampleRateHz = 9600.0;  // the receiver's audio sample rate
    double carrierHz = 1800.0;     // the baseband's zero frequency in the audio
    double tapSpacingS = 0.0;      // delay between neighbouring taps [s]
    double framePeriodS = 0.0;     // nominal time between frames [s]
    std::int32_t tapCount = 0;     // taps per frame
    // The system's own pulse (the beacon's shaping and the receiver's
    // filters) at the taps' delays, tap `pulseCentre` at delay 0: a path
    // of gain a at delay x adds a × pulse(delay − x) to the taps.
    std::vector<double> systemPulse;
    std::int32_t pulseCentre = 0;
    std::string producer;  // the program and version that wrote the file
};

// One frame's measurement.
struct ChannelFrame {
    double utcSeconds = 0.0;  // time of the preamble's middle [s since 1970-01-01 UTC]
    // Delay of tap 0 from the start of the receiver's frame [ms, receiver
    // clock]: the taps lie at firstTapMs + k × tapSpacing.
    double firstTapMs = 0.0;
    // The carrier offset the taps were derotated by within the preamble,
    // about its middle [Hz]; their phase from frame to frame still turns with it.
    double referenceHz = 0.0;
    double noisePower = 0.0;  // noise power of one tap [the taps' units²]
    // The block's readings (NaN where the receiver gave none).
    double snrDb = 0.0;
    double carrierOffsetHz = 0.0;
    double dopplerSpreadHz = 0.0;
    ChannelFrameState state = ChannelFrameState::Acquiring;
    std::vector<Complex> taps;  // tapCount values
};

// A recording being written. Plain state: the HDF5 handles and counts.
struct ChannelRecordWriter {
    std::int64_t file = -1;
    std::int64_t sets[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    std::int64_t complexType = -1;
    std::int64_t stateType = -1;
    std::int32_t tapCount = 0;
    std::int64_t frames = 0;            // frames written to the file
    std::vector<ChannelFrame> pending;  // frames not yet written (under one chunk)
    std::string path;
};

// Creates `path` (an existing file is replaced) with the settings. False
// and `error` (one line) when it cannot.
bool OpenChannelRecordWriter(ChannelRecordWriter& writer, const std::string& path,
                             const ChannelRecordSettings& settings, std::string& error);
bool AppendChannelFrame(ChannelRecordWriter& writer, const ChannelFrame& frame, std::string& error);
// Writes what is left and closes; the file is complete after it.
bool CloseChannelRecordWriter(ChannelRecordWriter& writer, std::string& error);

// A recording being read.
struct ChannelRecordReader {
    std::int64_t file = -1;
    ChannelRecordSettings settings;
    std::int64_t frames = 0;         // frames every per-frame dataset holds
    std::vector<double> utcSeconds;  // every frame's time, read at opening
    std::string path;
};

// Opens `path`, checks its format and version and reads the settings and
// the frames' times. False and `error` (one line naming the file) when it
// is missing, not a channel recording, of another version, or damaged.
bool OpenChannelRecordReader(ChannelRecordReader& reader, const std::string& path, std::string& error);
// Frames first..first+count−1 into `frames`.
bool ReadChannelFrames(ChannelRecordReader& reader, std::int64_t first, std::int64_t count,
                       std::vector<ChannelFrame>& frames, std::string& error);
void CloseChannelRecordReader(ChannelRecordReader& reader);
