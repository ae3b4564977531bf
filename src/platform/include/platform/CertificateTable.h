#pragma once

#include <QFile>

#include <cstdint>
#include <optional>

namespace platform {

// Where the Authenticode certificate table of a signed Windows program begins: the PE security
// directory's file offset, when the table it names is the last thing in the file (where every
// signer puts it). Nothing for an unsigned program or any other file.
std::optional<std::uint64_t> CertificateTableOffset(QFile& file);

} // namespace platform
