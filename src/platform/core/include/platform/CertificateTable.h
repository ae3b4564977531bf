#pragma once

#include <QFile>

#include <cstdint>
#include <optional>

namespace platform {

// The Authenticode certificate table of a signed Windows program.
struct CertificateTable {
    std::uint64_t offset = 0;         // where the table begins
    std::uint64_t size = 0;           // to the end of the file
    std::uint64_t directoryEntry = 0; // where the PE security directory entry naming it is
};

// The table named by the PE security directory, when it is the last thing in the file (where
// every signer puts it). Nothing for an unsigned program or any other file. The file's position
// is left where it was.
std::optional<CertificateTable> FindCertificateTable(QFile& file);

} // namespace platform
