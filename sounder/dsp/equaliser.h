#pragma once

#include <cstdint>
#include <vector>

#include "common/complex.h"
#include "common/frame_format.h"
#include "sounder/dsp/kalman_threads.h"
#include "sounder/dsp/kalman_update.h"

// Decision-feedback equaliser. The regressor holds `taps` consecutive baseband
// samples (two per symbol) followed by the `half` most recent known or decided
// symbols, newest first; the weights follow the Kalman update, in the calling
// thread or split over a team of threads (worth it for long equalisers only).
struct Equaliser {
    int taps = 0;                    // K = kalmanLength: feed-forward taps
    int half = 0;                    // H = floor(K/2 - 1): feedback taps
    int span = 0;                    // T = K + H
    std::vector<Complex> regressor;  // T + 1 entries; entry T written (never read) when H = 0
    std::vector<Complex> weights;    // T + 1 entries, 0..T-1 used
    KalmanState kalman;
    KalmanThreads* kalmanThreads = nullptr;  // when set (for this span), every update is split over these threads
    // 0..79: (0.01 × preamble value, 0); entry 80 is (0, 0): the last training
    // step lies on data position 0 and is trained towards zero.
    Complex preambleReference[PREAMBLE_LENGTH + 1] = {};
    double preambleReferenceRe[PREAMBLE_LENGTH + 1] = {};
    // Scrambler of the data section; entry 176 is (0, 0): the 176th decision
    // falls on the next frame's first preamble symbol.
    Scrambler scrambler;
};

struct SymbolDecision {
    std::int32_t bit = 0;  // 0 or 1
    Complex output;        // the equaliser output y
    Complex decided;       // the decided symbol scrambled again, amplitude 0.01
    Complex error;         // decided − y
};

// Sizes the equaliser for `kalmanLength` (3..513), builds the reference tables,
// clears regressor and weights and resets the covariance.
void InitEqualiser(Equaliser& eq, int kalmanLength);
void ResetWeights(Equaliser& eq);
// Loads regressor[0..K-1] = signal[p..p+K-1] and returns Σ weights[i] × regressor[i] in order of i.
Complex EqualiserOutput(Equaliser& eq, int position, const Complex* signal);
// One training step towards the real reference r; returns y.
Complex TrainSymbol(Equaliser& eq, int position, const Complex* signal, Complex reference);
// 80 training steps from `start`, each window trained towards the next preamble symbol.
void TrainOnPreamble(Equaliser& eq, const Complex* signal, int start);
// What a training on the preamble leaves in the feedback taps, without the
// training: the references of preamble symbols 1..80 shifted in as TrainSymbol
// shifts them (symbol 80, the zero reference, newest at entry K); of a register
// longer than 80, the older entries move 80 places on.
void ShiftPreambleReferences(Equaliser& eq);
// Decides data symbol `symbolIndex` (1..176) from the window at `position`.
SymbolDecision DecideSymbol(Equaliser& eq, int position, const Complex* signal, int symbolIndex);
SymbolDecision SliceBinary(const Equaliser& eq, Complex y, int symbolIndex);
