/*
 * Factors a symmetric positive matrix into its lower Cholesky factor row by row, each entry built
 * from entries of l to its left and above; a pivot that is too small returns false.
 */
#include "sounder/measure/cholesky.h"

#include <algorithm>
#include <cmath>

bool FactorCholesky(const double* g, int stride, int n, double scale, double* l)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = g[i * stride + j];
            for (int m = 0; m < j; ++m)
                s -= l[i * stride + m] * l[j * stride + m];
            if (i == j) {
                if (s <= 1e-12 * std::max(scale, g[i * stride + i]))
                    return false;
                l[i * stride + i] = std::sqrt(s);
            } else {
                // Row j's pivot is already set, because j < i.
                l[i * stride + j] = s / l[j * stride + j];
            }
        }
    return true;
}
