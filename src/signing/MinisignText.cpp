/*
 * Splits text into lines and checks prefixes, base64 and comments for the key and signature code.
 * SplitLines and AfterPrefix return views into the caller's text, which must outlive them;
 * DecodeBase64 returns its own bytes.
 */
#include "MinisignText.h"

#include "signing/SigningError.h"

namespace signing::detail {

QList<QByteArrayView> SplitLines(QByteArrayView text) {
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    // Equality is let through so that text ending in LF yields one last empty line, which the loop
    // below drops. "a\r\nb\n" gives "a", "b" and "", and ends as "a", "b"; blank lines in between
    // stay.
    while (start <= text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        QByteArrayView line = text.sliced(start, end - start);
        while (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
        start = end + 1;
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArrayView AfterPrefix(QByteArrayView line, QByteArrayView prefix, const QString& what) {
    if (!line.startsWith(prefix))
        throw SigningError(QStringLiteral("Malformed %1: a line should start with \"%2\"")
                               .arg(what, QString::fromLatin1(prefix)));
    return line.sliced(prefix.size());
}

QByteArray DecodeBase64(QByteArrayView line, qsizetype size, const QString& what) {
    const auto decoded = QByteArray::fromBase64Encoding(
        line.toByteArray(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        throw SigningError(QStringLiteral("Malformed %1: invalid base64").arg(what));
    // Callers can then read fields at fixed offsets without checking the length again.
    if (decoded.decoded.size() != size)
        throw SigningError(QStringLiteral("Malformed %1: %2 bytes where %3 were expected")
                               .arg(what)
                               .arg(decoded.decoded.size())
                               .arg(size));
    return decoded.decoded;
}

void RequireOneLine(QByteArrayView comment, const QString& what) {
    // A line break inside would make the rest of the comment read as the file's next line.
    if (comment.contains('\n') || comment.contains('\r'))
        throw SigningError(QStringLiteral("The %1 must be a single line").arg(what));
}

} // namespace signing::detail
