/*
 * Opens the kept directory, removes it once it is empty, and recognises two kinds of file name by
 * their form alone. An unusable folder costs only a log line: the handle goes back to the caller
 * whatever the outcome.
 */
#include "update/transport/KeptFolder.h"

#include "update/core/LauncherStateNames.h"
#include "update/core/UpdateLog.h"

#include "platform/FileError.h"
#include "platform/FileOperations.h"

#include <algorithm>

namespace update {

platform::FolderHandle OpenKeptFolder(bool create) {
    using Outcome = platform::FolderHandle::Outcome;
    Outcome outcome = Outcome::Missing;
    platform::FolderHandle folder =
        platform::FolderHandle::Open(QString::fromLatin1(kKeptDirectory), create, &outcome);
    switch (outcome) {
    case Outcome::Opened:
    case Outcome::Missing:
        break;
    case Outcome::CannotCreate:
        qCWarning(lcUpdate).noquote() << "cannot create" << kKeptDirectory << "errno"
                                      << platform::LastFileError() << "; cut downloads start over";
        break;
    case Outcome::NotAFolder:
        qCWarning(lcUpdate).noquote()
            << kKeptDirectory << "is not a folder (a link?), errno" << platform::LastFileError()
            << "; it is left alone and cut downloads start over";
        break;
    case Outcome::NotOwned:
        qCWarning(lcUpdate).noquote() << kKeptDirectory
                                      << "belongs to another user; it is left "
                                         "alone and cut downloads start over";
        break;
    }
    return folder;
}

void RemoveKeptFolderIfEmpty() {
    platform::RemoveEmptyFolder(QString::fromLatin1(kKeptDirectory));
}

bool IsStoredChunkName(QByteArrayView name) {
    constexpr qsizetype kDigits = 64;
    // The exact length, 64 digits and 4 for the suffix, is checked first, so the scan below stays
    // inside the name. Uppercase hex digits do not match.
    if (name.size() != kDigits + 4 || !name.endsWith(".zst"))
        return false;
    return std::all_of(name.begin(), name.begin() + kDigits,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool IsChunkPackName(QByteArrayView name) {
    constexpr QByteArrayView kPrefix = "chunks-", kSuffix = ".pack";
    // Prefix and suffix take 12 bytes, so a name of 13 to 32 bytes leaves 1 to 20 digits:
    // "chunks-7.pack" gives "7". An empty number has to be refused here, because all_of is true
    // for an empty range. Twenty digits can exceed 64 bits, so a match does not promise that the
    // number converts.
    if (name.size() <= kPrefix.size() + kSuffix.size() || name.size() > 32 ||
        !name.startsWith(kPrefix) || !name.endsWith(kSuffix))
        return false;
    const QByteArrayView number =
        name.sliced(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace update
