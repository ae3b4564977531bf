#pragma once

// The text layer shared by minisign's key and signature files: lines, comment prefixes and
// base64 lines of a fixed decoded size.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace signing::detail {

inline constexpr QByteArrayView untrustedPrefix = "untrusted comment: ";
inline constexpr QByteArrayView trustedPrefix = "trusted comment: ";

// Lines split at LF with trailing CRs dropped from each, as minisign trims them; trailing empty
// lines are dropped, so a file may end with or without a line end.
QList<QByteArrayView> SplitLines(QByteArrayView text);

// The text after prefix, or throws SigningError naming what (e.g. "signature") is malformed.
QByteArrayView AfterPrefix(QByteArrayView line, QByteArrayView prefix, const QString& what);

// Strict base64 that must decode to exactly size bytes; throws SigningError otherwise.
QByteArray DecodeBase64(QByteArrayView line, qsizetype size, const QString& what);

// A comment to be written into a file must stay on its line.
void RequireOneLine(QByteArrayView comment, const QString& what);

} // namespace signing::detail
