#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

namespace platform {

inline constexpr std::size_t kScrambleTableSize = 512;

// The table that hides the settings record (byte i is XORed with table[i % 512]).
const std::array<std::uint8_t, kScrambleTableSize>& ScrambleTable();

// Scrambles or unscrambles in place (the operation is its own inverse).
void Scramble(QByteArray& data);

} // namespace platform
