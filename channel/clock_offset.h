#pragma once

// A sample clock running fast by a number of ppm: the signal is resampled
// (libsamplerate, its best sinc converter) to 1 + ppm * 1e-6 output samples
// per input sample, so that the same span of time holds that many more.
#include <cstddef>
#include <string>
#include <vector>

struct ClockOffset {
    double ppm = 0.0;           // output clock's offset [ppm]; 0 passes samples through
    double ratio = 1.0;         // output samples per input sample
    void* converter = nullptr;  // SRC_STATE*
    std::vector<float> in;      // one piece of input, as the converter takes it
    std::vector<float> out;     // what it gave back
};

// Returns false with a reason when libsamplerate refuses.
bool InitClockOffset(ClockOffset& clock, double ppm, std::string& error);
void FreeClockOffset(ClockOffset& clock);
// Appends the output for `count` more input samples to `output`; `last` drains
// the converter at the end of the stream.
void ProcessClockOffset(ClockOffset& clock, const double* input, std::size_t count, bool last,
                        std::vector<double>& output);
