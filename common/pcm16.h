#pragma once

#include <cstddef>
#include <cstdint>

// 16-bit PCM as sound cards and WAV files carry it: two's complement, low
// byte first, whatever the byte order of the machine.

inline std::int16_t UnpackPcm16(const unsigned char* bytes)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

inline void PackPcm16(std::int16_t sample, unsigned char* bytes)
{
    const auto u = static_cast<std::uint16_t>(sample);
    bytes[0] = static_cast<unsigned char>(u & 0xFF);
    bytes[1] = static_cast<unsigned char>(u >> 8);
}

inline void UnpackPcm16(const unsigned char* bytes, std::int16_t* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = UnpackPcm16(bytes + 2 * i);
}

inline void PackPcm16(const std::int16_t* samples, std::size_t count, unsigned char* bytes)
{
    for (std::size_t i = 0; i < count; ++i)
        PackPcm16(samples[i], bytes + 2 * i);
}

// Sample `index` of a buffer that holds `byteCount` bytes: bytes past the end
// read as 0, so a buffer cut short inside a sample keeps that sample's low byte.
inline std::int16_t Pcm16At(const unsigned char* bytes, std::size_t byteCount, std::size_t index)
{
    const std::size_t low = 2 * index;
    const unsigned lowByte = low < byteCount ? bytes[low] : 0u;
    const unsigned highByte = low + 1 < byteCount ? bytes[low + 1] : 0u;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lowByte | (highByte << 8)));
}
