#include "sounder/dsp/message_decoding.h"

#include <cmath>

#include "common/frame_format.h"

namespace {

// The last bit of the fourth check digit is never on the air (the frame's
// 176th decision always reads 1), but its other seven bits are: of the
// 10,296 two-bit errors in a block's characters, three digits alone let 54
// through whatever the message; with the seven bits at most 8 pass.
bool CheckDigitsMatch(const std::string& received, const std::string& expected)
{
    constexpr int last = CRC_DIGITS - 1;
    if (received.compare(0, last, expected, 0, last) != 0)
        return false;
    return ((received[last] ^ expected[last]) & 0xFE) == 0;
}

}  // namespace

bool DecodeMessage(MessageDecoder& decoder, const std::int32_t* bitDecisions, std::int32_t dataBitAverage,
                   std::int32_t crcEnabled, std::string& boxText)
{
    const long double a = dataBitAverage;
    for (int b = 1; b <= FRAME_DATA_SYMBOLS; ++b)
        decoder.bitAverage[b] = static_cast<float>((decoder.bitAverage[b] * (a - 1) + bitDecisions[b]) / a);

    constexpr int chars = BLOCK_CHARS + CRC_DIGITS;
    std::string raw, shown;
    for (int c = 0; c < chars; ++c) {
        int code = 0;
        for (int k = 0; k < 8; ++k)  // ties to even: an average of exactly 0.5 counts as 0
            code += static_cast<int>(std::nearbyint(decoder.bitAverage[8 * c + 1 + k])) << (7 - k);
        raw.push_back(static_cast<char>(code));
        shown.push_back(static_cast<char>(code < 32 || code > 128 ? 0 : code));
    }

    if (crcEnabled == 1) {
        const std::string body = raw.substr(0, BLOCK_CHARS);
        const std::uint16_t crc = BlockCrc(reinterpret_cast<const unsigned char*>(body.data()), body.size(), 0xFFFF);
        if (!CheckDigitsMatch(raw.substr(BLOCK_CHARS), CrcDigits(crc)))
            return false;
        boxText = body;
        return true;
    }
    boxText = shown.substr(0, shown.find('\0'));  // the box shows up to the first replaced character
    return true;
}
