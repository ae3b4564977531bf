#pragma once

#include <QString>

#include <array>

namespace signing {

// The 8 bytes that name a minisign key pair; signatures carry the id of the key that made them.
using KeyId = std::array<unsigned char, 8>;

// The id as minisign prints it: the bytes read as a little-endian 64-bit number, in upper-case
// hexadecimal without leading zeros (minisign 0.11 writes "D1BB071556B3F27", not 0D1B...).
QString FormatKeyId(const KeyId& id);

} // namespace signing
