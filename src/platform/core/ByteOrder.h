/*
 * Assembles and splits integers one byte at a time, lowest byte first, so neither the host's byte
 * order nor the alignment of the pointer matters. The bytes 34 12 read as a 16-bit value give
 * 0x1234.
 */
#pragma once

#include <cstdint>
#include <cstring>

// Little-endian field access for the archive's fixed layouts.
namespace platform::detail {

template <typename T> T ReadLe(const char* p) {
    T value = 0;
    // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended over
    // the higher bytes.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<unsigned char>(p[i])) << (8 * i);
    return value;
}

template <typename T> void WriteLe(char* p, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
}

} // namespace platform::detail
