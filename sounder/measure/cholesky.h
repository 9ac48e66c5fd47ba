#pragma once

// Cholesky factorisation of the small symmetric positive systems the path
// and window fits solve (at most 20 unknowns).

// Factors the n×n matrix g (row stride `stride`, lower triangle read) into
// the lower triangle of l (same stride): g = l·lᵀ. A pivot at or below
// 1e-12·max(scale, g[i][i]) counts as singular: false then.
bool FactorCholesky(const double* g, int stride, int n, double scale, double* l);
