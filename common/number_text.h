#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A number that is the whole of `text` (decimal or hexadecimal, with an
// exponent or not) and finite. False for empty text, leading blanks, trailing
// characters, an infinity or NaN; `value` is then unspecified.
bool ParseNumber(const std::string& text, double& value);
// The fields of a comma-separated list as written; a trailing comma gives an
// empty last field ("1,2," is three fields, the last one not a number).
std::vector<std::string> CommaFields(const std::string& text);
// Comma-separated numbers, between `least` and `most` of them, each a
// ParseNumber number; false otherwise (`values` then unspecified).
bool ParseNumberList(const std::string& text, std::size_t least, std::size_t most, std::vector<double>& values);

// Numbers printed with fixed decimals for people to read: a value that
// rounds to zero prints as "0.00", not "-0.00" (a -0.0001 ppm offset is no
// offset). Every number in `text` that shows only zeros loses its minus sign;
// other text is left as it is.
std::string WithoutNegativeZeros(std::string text);
