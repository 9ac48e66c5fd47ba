#pragma once

// Every symbol, baseband sample and equaliser quantity. Products are written
// out component by component so that the order of the floating-point
// operations is the one the algorithms were tuned with.
struct Complex {
    double re = 0.0;
    double im = 0.0;
};

// a × b
inline Complex Mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// a × conj(b)
inline Complex MulConj(Complex a, Complex b) { return {a.re * b.re + a.im * b.im, a.im * b.re - a.re * b.im}; }

// a + b
inline Complex Add(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }

// a − b
inline Complex Sub(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }

// |a|²
inline double Power(Complex a) { return a.re * a.re + a.im * a.im; }

inline bool operator==(Complex a, Complex b) { return a.re == b.re && a.im == b.im; }
