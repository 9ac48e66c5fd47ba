#pragma once

#include <string>

// Numbers printed with fixed decimals for people to read: a value that
// rounds to zero prints as "0.00", not "-0.00" (a -0.0001 ppm offset is no
// offset). Every number in `text` that shows only zeros loses its minus sign;
// other text is left as it is.
std::string WithoutNegativeZeros(std::string text);
