/*
 * Writes desktop launcher entries and leaves the file alone when nothing changed.
 * WriteDesktopEntry first refuses paths that can't be represented, then has DesktopEntryText build
 * the text and WriteIfChanged compare and store it. The three-way result decides the last step:
 * gio is started to mark the entry only after a real write. DesktopFileName is separate, so the
 * caller chooses the file name and passes it in.
 */
#include "platform/DesktopEntry.h"

#include "platform/Processes.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace platform {

namespace {

// Exec takes quoted arguments where '"', '`', '$' and '\' are escaped, and '%' doubled.
QString QuoteExec(const QString& path) {
    QString quoted;
    for (QChar c : path) {
        // The backslash goes in front of the character and the character itself follows below, so
        // a"b becomes a\"b between the outer quotes.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Values of string keys escape '\' and control characters.
QString EscapeValue(const QString& value) {
    QString escaped;
    for (QChar c : value) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// A line break (or any control character) in a path would end the Exec= or Path= line and let
// the rest of the path add keys of its own: such a path cannot be written into an entry.
bool HasControlCharacter(const QString& text) {
    // Covers the ASCII controls, DEL, the range 0x80 to 0x9F, and the Unicode line and paragraph
    // separators. A space (0x20) passes.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F ||
            (c.unicode() >= 0x80 && c.unicode() < 0xA0) || c.unicode() == 0x2028 ||
            c.unicode() == 0x2029)
            return true;
    return false;
}

} // namespace

QString DesktopEntryText(const DesktopEntry& entry) {
    // One arg() call with five values replaces the markers in a single pass, so a name such as
    // "Top %2" keeps its %2.
    QString text =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name=%1\n"
                       "Comment=%2\n"
                       "Exec=%3\n"
                       "Path=%4\n"
                       "Icon=%5\n"
                       "Terminal=false\n"
                       "Categories=Game;\n")
            .arg(EscapeValue(entry.name), EscapeValue(entry.description), QuoteExec(entry.target),
                 EscapeValue(entry.workingDirectory), EscapeValue(entry.icon));
    // The key is left out altogether when there is no class, rather than written with an empty
    // value.
    if (!entry.windowClass.isEmpty())
        text += QStringLiteral("StartupWMClass=%1\n").arg(EscapeValue(entry.windowClass));
    return text;
}

QString DesktopFileName(const QString& name) {
    QString fileName = name;
    // A slash would make the name a path: "A/B" gives A_B.desktop.
    fileName.replace(QLatin1Char('/'), QLatin1Char('_'));
    return fileName + QStringLiteral(".desktop");
}

FileUpdate WriteIfChanged(const QString& path, const QByteArray& data, bool executable) {
    {
        QFile existing(path);
        // The size comparison avoids reading a file that can't match. Equal content still counts
        // as changed if the owner's execute bit is wanted but missing; a surplus execute bit is
        // ignored.
        if (existing.open(QIODevice::ReadOnly) && existing.size() == data.size() &&
            existing.readAll() == data &&
            (!executable || (existing.permissions() & QFile::ExeOwner)))
            return FileUpdate::Unchanged;
    }
    // Creates missing parent folders too, and succeeds when the folder is already there.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return FileUpdate::Failed;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return FileUpdate::Failed;
    // A short or failed write makes commit() fail, so it ends up as Failed below.
    file.write(data);
    auto permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        permissions |= QFile::ExeOwner;
    // Set on the temporary file before commit(), so the entry appears under its name with the
    // right mode: 0744 if executable, otherwise 0644.
    file.setPermissions(permissions);
    return file.commit() ? FileUpdate::Written : FileUpdate::Failed;
}

FileUpdate WriteDesktopEntry(const QString& directory, const QString& fileName,
                             const DesktopEntry& entry, bool markTrusted) {
    const QString path = QDir(directory).filePath(fileName);
    // The target matters most here: QuoteExec passes line breaks through unchanged.
    if (HasControlCharacter(entry.target) || HasControlCharacter(entry.workingDirectory) ||
        HasControlCharacter(entry.icon)) {
        qWarning().noquote() << "desktop entry" << path
                             << "not written: the launcher's path holds a control character:"
                             << entry.target;
        return FileUpdate::Failed;
    }
    const FileUpdate result = WriteIfChanged(path, DesktopEntryText(entry).toUtf8(), true);
    // Runs after the commit, so gio finds the finished file. An unchanged entry is not marked
    // again, and a failed start of gio doesn't alter the result.
    if (result == FileUpdate::Written && markTrusted)
        StartDetachedWith(QStringLiteral("gio"),
                          {QStringLiteral("set"), path, QStringLiteral("metadata::trusted"),
                           QStringLiteral("true")},
                          directory);
    return result;
}

} // namespace platform
