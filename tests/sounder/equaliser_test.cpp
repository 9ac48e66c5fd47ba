#include <gtest/gtest.h>

#include <memory>

#include "sounder/dsp/equaliser.h"

TEST(Equaliser, SizesFollowTheKalmanLength)
{
    struct Case {
        int length, half;
    } cases[] = {{3, 0}, {4, 1}, {5, 1}, {6, 2}, {7, 2}, {8, 3}, {9, 3}, {20, 9}, {513, 255}};
    for (const Case& c : cases) {
        auto eq = std::make_unique<Equaliser>();
        InitEqualiser(*eq, c.length);
        EXPECT_EQ(eq->taps, c.length);
        EXPECT_EQ(eq->half, c.half) << c.length;
        EXPECT_EQ(eq->span, c.length + c.half);
        EXPECT_EQ(eq->regressor.size(), static_cast<std::size_t>(eq->span + 1));
    }
}

TEST(Equaliser, ReferenceTablesHaveTheirZeroEntries)
{
    auto eq = std::make_unique<Equaliser>();
    InitEqualiser(*eq, 3);
    EXPECT_EQ(eq->preambleReference[0], (Complex{static_cast<double>(0.01f), 0.0}));
    EXPECT_EQ(eq->preambleReference[1], (Complex{-static_cast<double>(0.01f), 0.0}));
    EXPECT_EQ(eq->preambleReference[80], (Complex{0.0, 0.0}));
    EXPECT_EQ(eq->scrambler.points[176], (Complex{0.0, 0.0}));
    EXPECT_EQ(eq->scrambler.values[0], 7);
}

TEST(Equaliser, SlicerDecidesBySignAgainstTheScramblerPoint)
{
    auto eq = std::make_unique<Equaliser>();
    InitEqualiser(*eq, 3);
    const double amplitude = static_cast<double>(0.01f);
    struct Case {
        int index;
        double c;  // y = c × s
        int bit;
    } cases[] = {{1, 2.0, 0}, {1, -0.5, 1}, {5, 1e-9, 0}, {100, -3.0, 1}, {175, 0.01, 0}};
    for (const Case& c : cases) {
        const Complex s = eq->scrambler.points[c.index];
        const Complex y{c.c * s.re, c.c * s.im};
        const SymbolDecision d = SliceBinary(*eq, y, c.index);
        EXPECT_EQ(d.bit, c.bit) << c.index;
        const double sign = c.bit ? -1.0 : 1.0;
        EXPECT_EQ(d.decided, (Mul({sign * amplitude, 0.0}, s)));
        EXPECT_EQ(d.error, (Complex{d.decided.re - y.re, d.decided.im - y.im}));
        EXPECT_EQ(d.output, y);
    }
    // Descrambled real part exactly 0 (y at right angles to s): bit 1.
    const Complex s = eq->scrambler.points[9];
    EXPECT_EQ(SliceBinary(*eq, {-s.im, s.re}, 9).bit, 1);
    // The 176th decision slices against (0, 0): bit 1, nothing decided, error −y.
    const SymbolDecision last = SliceBinary(*eq, {0.3, -0.2}, 176);
    EXPECT_EQ(last.bit, 1);
    EXPECT_EQ(last.decided.re, 0.0);
    EXPECT_EQ(last.decided.im, 0.0);
    EXPECT_EQ(last.error, (Complex{-0.3, 0.2}));
}

TEST(Equaliser, TrainingLearnsAChannelAndFeedsBackTheReferences)
{
    // A channel that scales by 2 and turns by 90°: the trained output at the
    // last preamble steps comes close to the references.
    auto eq = std::make_unique<Equaliser>();
    InitEqualiser(*eq, 6);
    std::vector<Complex> signal(400);
    for (int k = 0; k < 81; ++k)  // symbol k+1 is what the window at 2k is trained towards
        signal[2 * k + 2] = {0.0, 2.0 * (k + 1 < 80 ? PREAMBLE[k + 1] : 0.0)};
    ResetWeights(*eq);
    ResetCovariance(eq->kalman);
    TrainOnPreamble(*eq, signal.data(), 0);
    for (int k = 60; k < 79; ++k) {
        const Complex y = EqualiserOutput(*eq, 2 * k, signal.data());
        EXPECT_NEAR(y.re, eq->preambleReference[k + 1].re, 0.002) << k;
        EXPECT_NEAR(y.im, 0.0, 0.002) << k;
    }
    // Feedback taps after a training: the last references, the newest (entry 80, zero) in entry K.
    EXPECT_EQ(eq->regressor[6], (Complex{0.0, 0.0}));
    EXPECT_EQ(eq->regressor[7], (Complex{eq->preambleReference[79].re, 0.0}));
}

TEST(Equaliser, ThreeTapsWriteTheDecisionWhereNoSumReadsIt)
{
    auto eq = std::make_unique<Equaliser>();
    InitEqualiser(*eq, 3);
    std::vector<Complex> signal(10, Complex{0.5, 0.5});
    const SymbolDecision d = DecideSymbol(*eq, 0, signal.data(), 1);
    EXPECT_EQ(eq->regressor[3], d.decided);
}
