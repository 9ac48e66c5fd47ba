/*
 * Keeps a ring of the last 16 qualifying frames' residual beyond the noise and their modelled
 * power, and judges the source from the two summed over the ring.
 */
#include "sounder/measure/source_judge.h"

SourceVerdict JudgeSource(SourceJudge& judge, const ProbeGains& gains, double noise, double snrDb)
{
    if (gains.valid && gains.modelled > 0 && snrDb >= SOURCE_JUDGE_SNR_DB) {
        judge.excess[judge.next] = gains.residual - gains.freedom * noise;
        judge.modelled[judge.next] = gains.modelled;
        judge.next = (judge.next + 1) % SOURCE_JUDGE_FRAMES;
        judge.frames += judge.frames < SOURCE_JUDGE_FRAMES ? 1 : 0;
    }
    if (judge.frames < SOURCE_JUDGE_FRAMES)
        return SourceVerdict::Unsure;
    double excess = 0.0, modelled = 0.0;
    for (int i = 0; i < SOURCE_JUDGE_FRAMES; ++i) {
        excess += judge.excess[i];
        modelled += judge.modelled[i];
    }
    // Every stored frame had modelled power above zero, so the sum is positive. For example, 3
    // over 30 gives 0.1, a STANAG 4285 verdict; 9 over 30 gives 0.3, unsure.
    const double mismatch = excess / modelled;
    return mismatch < STANAG4285_MISMATCH ? SourceVerdict::Stanag4285
           : mismatch > BEACON_MISMATCH   ? SourceVerdict::Beacon
                                          : SourceVerdict::Unsure;
}
