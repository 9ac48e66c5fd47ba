#pragma once

// The receiving radio's audio passband: an SSB filter between two edges,
// either a linear-phase FIR (a Kaiser-windowed sinc band-pass, flat to
// ±0.01 dB, 60 dB down 200 Hz beyond each edge, a constant group delay) or an
// IIR (Chebyshev type I biquads, 0.5 dB ripple, from the analogue prototype
// by the bilinear transform with prewarped edges: steep and short, but its
// group delay rises towards the edges as an analogue crystal filter's does).
#include <cstddef>
#include <string>
#include <vector>

enum class RadioFilterKind { Fir, Iir };

struct RadioFilterShape {
    std::string name;  // as --rx-filter and --list-radios give it
    double lowHz = 300.0;
    double highHz = 2700.0;
    RadioFilterKind kind = RadioFilterKind::Fir;
};

struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;  // a0 = 1
    double s1 = 0.0, s2 = 0.0;                                // transposed direct form II state
};

struct RadioFilter {
    RadioFilterShape shape;
    double sampleRate = 0.0;
    std::vector<double> taps;      // FIR
    std::vector<double> history;   // FIR: the last taps.size() inputs, twice over (no wrap in the sum)
    std::size_t position = 0;      // FIR: where the next input goes
    std::vector<Biquad> sections;  // IIR, in cascade
};

inline constexpr double IIR_RIPPLE_DB = 0.5;
inline constexpr int IIR_LOW_PASS_ORDER = 8;
inline constexpr int IIR_HIGH_PASS_ORDER = 4;
inline constexpr double FIR_TRANSITION_HZ = 200.0;  // edge to 60 dB down
inline constexpr double FIR_STOPBAND_DB = 60.0;

// The named shapes, in the order --list-radios prints them.
const std::vector<RadioFilterShape>& RadioFilterShapes();
// A name, or custom edges "LO-HI" (FIR) or "LO-HI,iir"; false with a reason.
bool ParseRadioFilter(const std::string& text, RadioFilterShape& shape, std::string& error);
// Designs the filter for `sampleRate`; false with a reason (edges beyond the band).
bool DesignRadioFilter(RadioFilter& filter, const RadioFilterShape& shape, double sampleRate, std::string& error);
void ProcessRadioFilter(RadioFilter& filter, double* samples, std::size_t count);
// The designed filter's complex response at `hz`: gain [dB] and group delay [ms].
double RadioFilterGainDb(const RadioFilter& filter, double hz);
double RadioFilterGroupDelayMs(const RadioFilter& filter, double hz);
// The table --list-radios prints (at 9600 Hz).
std::string RadioFilterTable();
