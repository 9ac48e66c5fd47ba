#pragma once

// A plain radix-2 FFT for the tests' own spectra (the programs use none).

#include <cmath>
#include <complex>
#include <utility>
#include <vector>

// In place, size a power of two; `inverse` also divides by the size.
inline void TestFft(std::vector<std::complex<double>>& a, bool inverse = false)
{
    using Cx = std::complex<double>;
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const Cx w = std::polar(1.0, (inverse ? 2.0 : -2.0) * M_PI / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            Cx wk = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k) {
                const Cx u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
    if (inverse)
        for (Cx& v : a)
            v /= static_cast<double>(n);
}
