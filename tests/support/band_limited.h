#pragma once

// A sampled signal's value between its samples: windowed-sinc interpolation
// (Blackman window, `halfSpan` samples either side); 0 outside the signal.
#include <cmath>
#include <cstddef>
#include <vector>

inline double InterpolateAt(const std::vector<double>& x, double t, int halfSpan = 32)
{
    const long centre = static_cast<long>(std::floor(t));
    const double width = halfSpan + 1.0;
    double sum = 0.0;
    for (long n = centre - (halfSpan - 1); n <= centre + halfSpan; ++n) {
        if (n < 0 || n >= static_cast<long>(x.size()))
            continue;
        const double d = t - static_cast<double>(n);
        const double sinc = std::fabs(d) < 1e-12 ? 1.0 : std::sin(M_PI * d) / (M_PI * d);
        const double w = 0.42 + 0.5 * std::cos(M_PI * d / width) + 0.08 * std::cos(2 * M_PI * d / width);
        sum += x[static_cast<std::size_t>(n)] * sinc * w;
    }
    return sum;
}
