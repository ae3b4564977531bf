#pragma once

#include "update/core/File.h"
#include "update/core/FileSet.h"
#include "update/trust/ReleaseCheck.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace update {

// A launcher given the operator's public keys runs only what one of them signed: files.xml
// must carry its signature (EmbeddedSignature.h) or come with files.xml.minisig beside it. Each
// check returns the cause of a refusal for the run log, empty when the manifest passes.

// The signature file is small (a few hundred bytes); anything larger is refused unread.
inline constexpr qsizetype kSignatureLimit = 16 * 1024;

// Verifies the manifest with the signature it carries, or else with files.xml.minisig as
// `fetchDetached` brings it (returning the cause when it cannot), against `publicKeys` (the
// launcher's keys as the settings hold them).
QString SignatureRefusal(const std::optional<QByteArray>& publicKeys, const QByteArray& manifest,
                         const std::function<QString(QByteArray&)>& fetchDetached);

// The checks on a verified manifest once it is parsed, before anything is downloaded or the
// launcher replaced: every entry, the launcher's own included, must give a SHA-256 (MD5 alone
// does not tie a signed manifest to the files it names), and it must not be older than what the
// player installed (ReleaseCheck.h: an old manifest replayed to hold the player back, or to roll
// the launcher back).
QString SignedManifestRefusal(const FileSet& set, const File& self, const ManifestRelease& release,
                              const InstalledRelease& installed);

} // namespace update
