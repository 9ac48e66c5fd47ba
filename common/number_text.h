#pragma once

#include <string>

// A number that is the whole of `text` (decimal or hexadecimal, with an
// exponent or not) and finite. False for empty text, leading blanks, trailing
// characters, an infinity or NaN; `value` is then unspecified.
bool ParseNumber(const std::string& text, double& value);

// Numbers printed with fixed decimals for people to read: a value that
// rounds to zero prints as "0.00", not "-0.00" (a -0.0001 ppm offset is no
// offset). Every number in `text` that shows only zeros loses its minus sign;
// other text is left as it is.
std::string WithoutNegativeZeros(std::string text);
