#pragma once

// The analytic signal of a real input: the input delayed to the middle of a
// Hilbert transformer, with the transformer's output as imaginary part. The
// transformer is an odd-length FIR (every other tap zero) under a Kaiser
// window, designed so that a tone anywhere in 300 Hz .. rate/2 - 300 Hz
// leaves an image (the negative-frequency part) more than 70 dB below it;
// the real part is exactly the input, delayed by `halfLength` samples.
#include <cstddef>
#include <vector>

#include "common/complex.h"

struct AnalyticSignal {
    int halfLength = 0;           // delay of the output [samples]; taps reach this far either side
    std::vector<double> oddTaps;  // oddTaps[i] = tap at offset 2i+1 from the middle (odd symmetry)
    std::vector<double> history;  // last 2*halfLength+1 inputs, stored twice for a contiguous window
    int position = 0;             // next write index into the first copy, 0 .. window-1
};

inline constexpr double ANALYTIC_BAND_EDGE_HZ = 300.0;  // lowest (and rate/2 minus highest) frequency served

// Allocates the taps and history for `sampleRate` [Hz]; the history starts silent.
void InitAnalyticSignal(AnalyticSignal& analytic, double sampleRate);
// out[i] = analytic signal of in[i - halfLength].
void ProcessAnalyticSignal(AnalyticSignal& analytic, const double* in, Complex* out, std::size_t count);

// The zero-order modified Bessel function, for Kaiser windows.
double BesselI0(double x);
