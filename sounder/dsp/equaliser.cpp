/*
 * Runs a decision-feedback equaliser one symbol at a time: each step loads K baseband samples into
 * the regressor, forms the output against the weights, moves the weights by the Kalman gain times
 * the error, and then shifts a symbol into the feedback taps. Training steps aim at the real
 * preamble references. Decision steps slice the output against the scrambler point and feed back
 * the re-scrambled decision. ShiftPreambleReferences leaves the feedback taps as a preamble
 * training would, without training. InitEqualiser must run first, and steps must run one after
 * another in symbol order because each one reads and rewrites the shared regressor.
 */
#include "sounder/dsp/equaliser.h"

#include "sounder/dsp/dsp_constants.h"

void InitEqualiser(Equaliser& eq, int kalmanLength)
{
    eq.taps = kalmanLength;
    // For K = 3 this gives H = 0: span equals taps, there are no feedback taps, and ShiftFeedback
    // writes only the spare entry T.
    eq.half = kalmanLength / 2 - 1;  // floor(K/2 - 1) for K >= 3
    eq.span = eq.taps + eq.half;
    // One entry beyond the span, so that ShiftFeedback's write to entry K stays in range when H is
    // 0.
    eq.regressor.assign(static_cast<std::size_t>(eq.span) + 1, Complex{});
    eq.weights.assign(static_cast<std::size_t>(eq.span) + 1, Complex{});
    InitKalman(eq.kalman, eq.span);
    eq.kalmanThreads = nullptr;
    for (int i = 0; i < PREAMBLE_LENGTH; ++i) {
        eq.preambleReference[i] = {REFERENCE_AMPLITUDE * PREAMBLE[i], 0.0};
        eq.preambleReferenceRe[i] = eq.preambleReference[i].re;
    }
    eq.preambleReference[PREAMBLE_LENGTH] = {0.0, 0.0};
    eq.preambleReferenceRe[PREAMBLE_LENGTH] = 0.0;
    BuildScrambler(eq.scrambler);
}

void ResetWeights(Equaliser& eq)
{
    for (int i = 0; i < eq.span; ++i)
        eq.weights[static_cast<std::size_t>(i)] = {0.0, 0.0};
}

Complex EqualiserOutput(Equaliser& eq, int position, const Complex* signal)
{
    Complex* u = eq.regressor.data();
    const Complex* w = eq.weights.data();
    for (int i = 0; i < eq.taps; ++i)
        u[i] = signal[position + i];
    double re = 0.0, im = 0.0;
    for (int i = 0; i < eq.span; ++i) {
        re += w[i].re * u[i].re - w[i].im * u[i].im;
        im += w[i].re * u[i].im + w[i].im * u[i].re;
    }
    return {re, im};
}

namespace {

// The Kalman update on the regressor, in this thread or split over the team,
// then the weights moved by the gain times the error (scaled in place).
void UpdateEqualiserWeights(Equaliser& eq, Complex& error)
{
    // The team is used only when it was sized for exactly this span. InitKalmanThreads caps its
    // span at MAX_KALMAN_SPAN, so a longer equaliser falls back to the single-thread gain.
    if (eq.kalmanThreads != nullptr && eq.kalmanThreads->span == eq.span)
        SplitKalmanGain(*eq.kalmanThreads, eq.kalman, eq.regressor.data());
    else
        KalmanGain(eq.kalman, eq.regressor.data());
    ApplyKalmanGain(eq.kalman, eq.weights.data(), error);
}

// Feedback taps move one place older; the newest symbol goes to entry K.
void ShiftFeedback(Equaliser& eq, Complex newest)
{
    Complex* u = eq.regressor.data();
    for (int i = eq.span - 1; i > eq.taps; --i)
        u[i] = u[i - 1];
    u[eq.taps] = newest;
}

}  // namespace

Complex TrainSymbol(Equaliser& eq, int position, const Complex* signal, Complex reference)
{
    const Complex y = EqualiserOutput(eq, position, signal);
    Complex e{reference.re - y.re, 0.0 - y.im};  // references are real
    // Gain and weights are updated while the regressor still holds the window and feedback that
    // produced y, so the shift must come after.
    UpdateEqualiserWeights(eq, e);
    ShiftFeedback(eq, {reference.re, 0.0});
    return y;
}

void TrainOnPreamble(Equaliser& eq, const Complex* signal, int start)
{
    for (int i = 0; i < PREAMBLE_LENGTH; ++i)
        TrainSymbol(eq, start + 2 * i, signal, eq.preambleReference[i + 1]);
}

void ShiftPreambleReferences(Equaliser& eq)
{
    Complex* feedback = eq.regressor.data() + eq.taps;
    // This is zero or negative when H ≤ 80, and then nothing moves. Example: H = 100 keeps 20
    // entries, which land at 80..99.
    const int kept = eq.half - PREAMBLE_LENGTH;  // entries that survive the 80 shifts
    for (int i = kept - 1; i >= 0; --i)
        feedback[i + PREAMBLE_LENGTH] = feedback[i];
    // Entry m holds the reference shifted in m shifts before the last one.
    for (int m = 0; m < eq.half && m < PREAMBLE_LENGTH; ++m)
        feedback[m] = {eq.preambleReference[PREAMBLE_LENGTH - m].re, 0.0};
}

SymbolDecision SliceBinary(const Equaliser& eq, Complex y, int symbolIndex)
{
    const Complex s = eq.scrambler.points[symbolIndex];
    const double a = y.re * s.re + y.im * s.im;  // Re(y × conj(s))
    SymbolDecision d;
    double amplitude;
    // a = 0, as at a (0, 0) scrambler point, counts as bit 1. There, decided is (0, 0) and the
    // error is −y.
    if (a > 0) {
        d.bit = 0;
        amplitude = REFERENCE_AMPLITUDE;
    } else {
        d.bit = 1;
        amplitude = -REFERENCE_AMPLITUDE;
    }
    d.decided = Mul({amplitude, 0.0}, s);
    d.error = {d.decided.re - y.re, d.decided.im - y.im};
    d.output = y;
    return d;
}

SymbolDecision DecideSymbol(Equaliser& eq, int position, const Complex* signal, int symbolIndex)
{
    const Complex y = EqualiserOutput(eq, position, signal);
    SymbolDecision d = SliceBinary(eq, y, symbolIndex);
    Complex e = d.error;
    UpdateEqualiserWeights(eq, e);
    ShiftFeedback(eq, d.decided);
    return d;
}
