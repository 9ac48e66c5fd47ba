#pragma once

// Playback of a channel recording: the measured impulse response, frame by
// frame, applied to any signal. Each frame's taps are freed of the system's
// own pulse (a Wiener division by its spectrum over the taps' cyclic span),
// their noise-only taps set to zero, and evaluated at the signal's sample
// rate; between frames the taps are interpolated linearly, after the
// carrier offset the receiver found has been taken off their phase, and the
// offset is put back as a continuous turn of the output. So the playback
// holds a carrier offset up to the receiver's ±38 Hz, but fading only up to
// half the frame rate (±4.7 Hz at 9600 Hz): spreads near or beyond it are
// played slower than they were.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/analytic_signal.h"
#include "channel_record/channel_record_file.h"

struct PlaybackOptions {
    std::string path;              // the channel recording
    bool startGiven = false;       // else from the first frame
    double startUtcSeconds = 0.0;  // play from the first frame at or after this
    bool loop = false;             // at the recording's end, go on from the start again
    double frequencyOffsetHz = 0.0;
};

// A frame made ready to play: its response on the signal's sample grid.
struct PlaybackFrame {
    double seconds = 0.0;        // its time, from the playback's start [s]
    double phase = 0.0;          // the carrier's turn taken off it [rad], running
    int first = 0, last = 0;     // the response's nonzero samples first..last−1
    std::vector<double> re, im;  // the response reversed: element gridLength − 1 − m at delay m
};

struct ChannelPlayback {
    double sampleRate = 0.0;
    int latency = 0;            // output lag of the grid's delay 0 [samples]
    int gridLength = 0;         // response samples: the recording's span and a margin either side
    double gridOriginMs = 0.0;  // the recording's delay (first frame's first tap less the margin) at delay 0
    ChannelRecordReader reader;
    PlaybackOptions options;
    std::int64_t startFrame = 0;  // first frame played
    std::int64_t nextFrame = 0;   // the next frame to read
    std::int64_t framesPlayed = 0;
    double loopSeconds = 0.0;      // added to the frames' times after each loop
    double lastReferenceHz = 0.0;  // the previous frame's, for the running phase
    double lastSeconds = 0.0;
    double runningPhase = 0.0;
    bool ended = false;               // no frame after `b` (no loop): `b` is held
    std::vector<ChannelFrame> block;  // frames read, not yet made ready
    std::size_t blockNext = 0;
    std::vector<bool> mask;                  // taps of the block above its noise
    std::vector<double> wienerRe, wienerIm;  // the pulse's inverse per bin of the span's spectrum
    std::vector<double> dftCos, dftSin;      // e^{−2πi·bin·k/n}, bin by bin
    PlaybackFrame a, b;                      // the frames around the output's time
    std::int64_t sample = 0;                 // output samples made
    AnalyticSignal analytic;
    std::vector<double> historyRe, historyIm;  // the analytic input, gridLength − 1 earlier samples first
    std::string error;                         // a failure while playing (the file cut short under it)
};

// Opens the recording and reads its first frames; false with one line.
bool InitChannelPlayback(ChannelPlayback& p, const PlaybackOptions& options, double sampleRate, std::string& error);
// Seconds the recording holds from the start (without loop, the longest input it plays).
double PlaybackSeconds(const ChannelPlayback& p);
// Medians of the recorded SNR and Doppler spread over the tracking frames
// of the `seconds` played (NaN without any); false with one line when the
// frames cannot be read.
bool RecordedReadings(ChannelPlayback& p, double seconds, double& snrDb, double& spreadHz, std::string& error);
// A file run's checks before any file is made: the recording covers
// `inputSamples` from the start (or loops); the noise's SNR, `snrDb` as given
// when `snrGiven`, else the recorded one; `notes` say which, and warn where
// the recorded fading is faster than the frames hold. False with one line.
bool PreparePlayback(const PlaybackOptions& options, double sampleRate, std::int64_t inputSamples, bool snrGiven,
                     double& snrDb, std::vector<std::string>& notes, std::string& error);
// out[i] = the played-back channel's output for in[i − latency]; false (p.error) on a read failure.
bool ProcessChannelPlayback(ChannelPlayback& p, const double* in, double* out, std::size_t count);
void FreeChannelPlayback(ChannelPlayback& p);
