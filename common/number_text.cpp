#include "common/number_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

std::string WithoutNegativeZeros(std::string text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-' || (i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1]))))
            continue;
        std::size_t end = i + 1;
        bool digits = false, nonZero = false;
        for (; end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'); ++end) {
            digits |= text[end] != '.';
            nonZero |= text[end] >= '1' && text[end] <= '9';
        }
        // "1e-7" keeps its sign (a letter before it); "-0.000" and "-0" lose theirs.
        const bool exponentFollows = end < text.size() && (text[end] == 'e' || text[end] == 'E');
        if (digits && !nonZero && !exponentFollows)
            text.erase(i, 1);
    }
    return text;
}

bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}
