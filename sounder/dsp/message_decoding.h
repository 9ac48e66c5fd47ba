#pragma once

#include <cstdint>
#include <string>

#include "sounder/dsp/dsp_constants.h"

// Turns the 176 bit decisions of a frame into the station message: 18
// characters and four hexadecimal check digits, most significant bit first.
struct MessageDecoder {
    // Running average per bit position 1..176, each 0..1; never reset.
    float bitAverage[FRAME_DATA_SYMBOLS + 1] = {};
};

// Averages `bitDecisions` (1..176) over `dataBitAverage` frames and builds the
// text. With crcEnabled +1, sets `boxText` to the 18 characters only when the
// first three check digits and the seven sent bits
// of the fourth match; with -1, to the characters up to the first
// one outside 32..128. Returns true when it set `boxText`.
bool DecodeMessage(MessageDecoder& decoder, const std::int32_t* bitDecisions, std::int32_t dataBitAverage,
                   std::int32_t crcEnabled, std::string& boxText);
