#pragma once

// π as the receiver's phase arithmetic has always carried it: the decimal
// constant in extended precision. Its long double value is not the long
// double nearest π, so every phase and mixer result depends on keeping it.
inline constexpr long double PI_EXTENDED = 3.141592653589793L;

// π in double precision: the same constant rounded, which is the double
// nearest π (M_PI, 4 atan 1).
inline constexpr double PI = static_cast<double>(PI_EXTENDED);
