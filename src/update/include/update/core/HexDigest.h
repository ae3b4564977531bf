#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace update {

// Digit values by character, -1 for anything else: digests are random, so branches on the
// digit's kind would mispredict at every other character.
inline constexpr std::array<std::int8_t, 256> kHexDigits = [] {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table)
        v = -1;
    for (int c = '0'; c <= '9'; ++c)
        table[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        table[c] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        table[c] = static_cast<std::int8_t>(c - 'A' + 10);
    return table;
}();

inline int HexDigit(char32_t c) {
    return c < 256 ? kHexDigits[c] : -1;
}

// Reads 2 * N hexadecimal digits (either case) from `text` into `digest`; false when one of
// them is not a digit. `at(i)` gives the i-th character; reading stops at the first non-digit.
template <std::size_t N, typename At>
bool ParseHexDigest(At at, std::array<unsigned char, N>& digest) {
    for (std::size_t i = 0; i < N; ++i) {
        const int hi = HexDigit(at(2 * i));
        if (hi < 0)
            return false; // before reading on: a NUL may end the text here
        const int lo = HexDigit(at(2 * i + 1));
        if (lo < 0)
            return false;
        digest[i] = static_cast<unsigned char>(16 * hi + lo);
    }
    return true;
}

} // namespace update
