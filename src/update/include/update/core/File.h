#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace update {

using Md5 = std::array<std::uint8_t, 16>;
using Sha256 = std::array<unsigned char, 32>;

// One manifest entry. A default File (all fields zero or empty) ends the download list.
struct File {
    bool critical = false;
    bool once = false;
    QString path; // relative, with "\" separators, as in the manifest
    Md5 hash{};
    std::int64_t size = 0; // compressed download size; 0 marks an entry not to download
    double timestamp = 0.0;
    // Optional attributes that older manifests lack; older launchers ignore them.
    std::int64_t rawSize = -1;    // decoded size in bytes, -1 when not given
    bool executable = false;      // new copies get their run bits
    std::optional<Sha256> sha256; // of the decoded content

    File() = default;
    // `hashText` holds at least 32 characters, the first 32 hexadecimal digits (asserted).
    File(bool critical, bool once, QString path, const QString& hashText, std::int64_t size,
         double timestamp);

    bool isTerminator() const;
};

// Sets file.hash from exactly 32 hexadecimal digits; otherwise throws "Invalid hash: " + text.
void ParseHash(File& file, const QString& text);

// The manifest's order: locale-aware and case-insensitive in the user's locale; an empty path
// sorts first. Paths that compare equal are one key.
bool CompareFilePaths(const File& a, const File& b);

struct FilePathOrder {
    bool operator()(const File& a, const File& b) const { return CompareFilePaths(a, b); }
};

// Lower-case hexadecimal form of a hash.
QString HashToHex(const Md5& hash);

} // namespace update
