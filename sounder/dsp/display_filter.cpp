#include "sounder/dsp/display_filter.h"

#include "common/settings_file.h"

// FilterDisplaySignalPlain with the loops swapped: the taps outside and the
// outputs inside, so that neighbouring outputs' sums run side by side in
// vector lanes. Each output still adds its taps in order of i with the same
// products, so the bits are the plain loop's.
// (Cloned for the vector units at hand; one compiler makes a clone set only
// for a function no other file declares, hence the wrapper below.)
namespace {

__attribute__((target_clones("avx2", "default"))) void FilterInLanes(const Complex* __restrict signal,
                                                                     const Complex* __restrict w, int taps,
                                                                     Complex* __restrict out)
{
    constexpr int N = DISPLAY_FILTER_OUTPUTS;
    double xRe[N + MAX_KALMAN_LENGTH], xIm[N + MAX_KALMAN_LENGTH];
    for (int k = 0; k < N + taps - 1; ++k)
        xRe[k] = signal[k].re, xIm[k] = signal[k].im;
    double re[N], im[N];
    for (int k = 0; k < N; ++k)
        re[k] = 0.0, im[k] = 0.0;
    for (int i = 0; i < taps; ++i) {
        const double wRe = w[i].re, wIm = w[i].im;
        const double* __restrict a = xRe + i;
        const double* __restrict b = xIm + i;
        for (int k = 0; k < N; ++k) {
            re[k] += a[k] * wRe - b[k] * wIm;
            im[k] += a[k] * wIm + b[k] * wRe;
        }
    }
    for (int k = 0; k < N; ++k)
        out[k] = {re[k], im[k]};
}

}  // namespace

void FilterDisplaySignal(const Complex* signal, const Complex* w, int taps, Complex* out)
{
    FilterInLanes(signal, w, taps, out);
}

void FilterDisplaySignalPlain(const Complex* signal, const Complex* w, int taps, Complex* out)
{
    for (int k = 0; k < DISPLAY_FILTER_OUTPUTS; ++k) {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < taps; ++i) {
            const Complex x = signal[k + i];
            re += x.re * w[i].re - x.im * w[i].im;
            im += x.re * w[i].im + x.im * w[i].re;
        }
        out[k] = {re, im};
    }
}
