#pragma once

#include "update/core/File.h"

// A made-up chunk name that no real content has, told apart by its first byte.
inline update::Sha256 NamedDigest(unsigned char first) {
    update::Sha256 digest{};
    digest[0] = first;
    digest[31] = 0x5a;
    return digest;
}
