/*
 * Makes a message fit for a log: credentials inside URLs are masked first, then control characters
 * are escaped so that the result stays on one line.
 */
#include "platform/LogText.h"

#include <QRegularExpression>

namespace platform {

namespace {

QString EscapeControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            // C0, DEL, C1 and the line and paragraph separators.
            if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029)
                out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

} // namespace

QString LogText(const QString& message) {
    // scheme://userinfo@host: everything up to the last "@" before the path starts.
    static const QRegularExpression credentials(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s]*@"));
    QString text = message;
    text.replace(credentials, QStringLiteral("\\1***@"));
    return EscapeControls(text);
}

} // namespace platform
