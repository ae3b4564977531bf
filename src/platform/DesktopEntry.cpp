/*
 * Builds the text of a desktop launcher entry and stores it as a .desktop file in a given folder.
 * WriteDesktopEntry derives the file name, has DesktopEntryText fill a fixed template, and swaps
 * the finished file into place before it asks gio to mark it. The escaping differs by key: the
 * Exec line gets one quoted argument, while the other filled-in lines get string escapes.
 */
#include "platform/DesktopEntry.h"

#include <QDir>
#include <QProcess>
#include <QSaveFile>

namespace platform {

namespace {

// Exec takes quoted arguments where '"', '`', '$' and '\' are escaped, and '%' doubled.
QString QuoteExec(const QString& path) {
    // Example: the path /g/50% $x comes out as "/g/50%% \$x", with the surrounding quotes
    // included.
    QString quoted;
    for (QChar c : path) {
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

} // namespace

QString DesktopEntryText(const QString& target, const QString& name,
                         const QString& workingDirectory, const QString& description) {
    // The five values go in through one arg() call, which replaces the markers in a single pass.
    // With chained calls, a %2 inside a name would be taken for a marker and filled in.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=%1\n"
                          "Comment=%2\n"
                          "Exec=%3\n"
                          "Path=%4\n"
                          "Icon=%5\n"
                          "Terminal=false\n"
                          "Categories=Game;\n")
        .arg(EscapeValue(name), EscapeValue(description), QuoteExec(target),
             EscapeValue(workingDirectory), EscapeValue(target));
}

bool WriteDesktopEntry(const QString& directory, const QString& target, const QString& name,
                       const QString& workingDirectory, const QString& description) {
    // Without a name there is nothing to write, and that counts as success.
    if (name.isEmpty())
        return true;
    // The name becomes a file name: a "/" would reach into another directory.
    QString fileName = name;
    fileName.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString path = QDir(directory).filePath(fileName + QStringLiteral(".desktop"));
    // Until commit() the data sits in a temporary file, so an early return leaves an existing
    // entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A failed write shows up later: QSaveFile remembers it, and commit() then returns false.
    file.write(DesktopEntryText(target, name, workingDirectory, description).toUtf8());
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ReadOther);
    if (!file.commit())
        return false;
    // GNOME's desktop runs an entry only when it is marked trusted; elsewhere this fails
    // harmlessly.
    QProcess::startDetached(
        QStringLiteral("gio"),
        {QStringLiteral("set"), path, QStringLiteral("metadata::trusted"), QStringLiteral("true")});
    return true;
}

} // namespace platform
