/*
 * Text helpers for numbers: strict parsing of single numbers and of comma lists, and removal of
 * minus signs from printed zeros.
 */
#include "common/number_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

std::string WithoutNegativeZeros(std::string text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a minus that starts a number counts; one after a letter or digit, as in "x-0" or
        // "5-0", is left alone.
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
    // strtod would skip leading whitespace itself, so it is refused here to make the number the
    // whole text.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Accepts whatever strtod takes, hexadecimal included; "inf" and "nan" parse in full but fail
    // the finiteness test.
    return end == text.c_str() + text.size() && std::isfinite(value);
}

std::vector<std::string> CommaFields(const std::string& text)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(text);
    // getline yields nothing for empty text and no empty field after a trailing comma, hence the
    // push below.
    while (std::getline(stream, field, ','))
        fields.push_back(field);
    if (!text.empty() && text.back() == ',')
        fields.push_back("");
    return fields;
}

bool ParseNumberList(const std::string& text, std::size_t least, std::size_t most, std::vector<double>& values)
{
    const std::vector<std::string> fields = CommaFields(text);
    values.assign(fields.size(), 0.0);
    // The count is checked first; ParseNumber then stops at the first field that fails.
    bool ok = fields.size() >= least && fields.size() <= most;
    for (std::size_t k = 0; ok && k < fields.size(); ++k)
        ok = ParseNumber(fields[k], values[k]);
    return ok;
}
