#pragma once

#include <QByteArrayView>
#include <QString>

namespace update {

// A release may offer its files.xml as patches from earlier ones, so that a launcher holding an
// earlier files.xml fetches what changed instead of the whole list:
//
//   files.xml.from/<SHA-256 of the earlier files.xml, hex>.zst
//
// each one zstd patch (codec/ZstdPatch.h) that rebuilds this release's files.xml, byte for byte
// (its signature included), from that earlier one. The release says so with deltas="zstd" on
// the document element; older launchers ignore it. A patch's name does not say which release
// it leads to: like files.xml itself it changes with every publish.
inline constexpr const char* kManifestDeltaFormat = "zstd";

QString ManifestDeltaPath(QByteArrayView earlierManifest);

} // namespace update
