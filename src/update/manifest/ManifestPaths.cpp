/*
 * Screens manifest paths for those that leave the base folder, name one file twice, cannot exist
 * on Windows or fall on the launcher's own files. NormalisedPath gives the comparisons one
 * spelling for a path; it resolves no "..", so they rely on StaysInside having refused such paths.
 * The checks over a whole set change nothing and report the first offender, by pointer or by
 * message; null or an empty string means none.
 */
#include "update/manifest/ManifestPaths.h"

#include "platform/WindowsNames.h"

#include "update/core/LauncherStateNames.h"

#include "platform/Paths.h"

#include <QHash>

namespace update {

bool StaysInside(const QString& path) {
    // A colon is refused anywhere, which covers drive prefixes such as C: and NTFS stream names.
    if (path.startsWith(QLatin1Char('\\')) || path.startsWith(QLatin1Char('/')) ||
        path.contains(QLatin1Char(':')))
        return false;
    // A ".." component, components being separated by either slash.
    const auto separator = [](QChar c) { return c == u'\\' || c == u'/'; };
    const qsizetype n = path.size();
    for (qsizetype at = 0; at < n;) {
        qsizetype end = at;
        while (end < n && !separator(path[end]))
            ++end;
        // Just a whole component counts: a\..\b is refused, a..b is not.
        if (end - at == 2 && path[at] == u'.' && path[at + 1] == u'.')
            return false;
        at = end + 1;
    }
    return true;
}

QString NormalisedPath(const QString& path) {
    QString normalised;
    normalised.reserve(path.size());
    qsizetype start = 0;
    const qsizetype n = path.size();
    // Empty and single-dot parts are dropped, so .\data//x.txt becomes data\x.txt and a trailing
    // slash vanishes.
    while (start <= n) {
        qsizetype end = start;
        while (end < n && path[end] != u'\\' && path[end] != u'/')
            ++end;
        const QStringView part = QStringView(path).sliced(start, end - start);
        if (!part.isEmpty() && part != u".") {
            if (!normalised.isEmpty())
                normalised += u'\\';
            normalised += part;
        }
        start = end + 1;
    }
    return normalised;
}

QString DuplicateFileRefusal(const FileSet& set) {
    QHash<QString, const File*> seen;
    seen.reserve(static_cast<qsizetype>(set.size()));
    for (const File& file : set) {
        // Letter case aside, as the set itself already compares paths.
        const QString key = NormalisedPath(file.path).toCaseFolded();
        // A key not seen yet gives a null pointer. The stored pointers hold because the set is not
        // changed here.
        if (const File* earlier = seen.value(key))
            return QStringLiteral("files.xml names one file twice: %1 and %2")
                .arg(earlier->path, file.path);
        seen.insert(key, &file);
    }
    return {};
}

const File* EntryOutside(const FileSet& set) {
    for (const File& file : set)
        if (!file.path.isEmpty() && !StaysInside(file.path))
            return &file;
    return nullptr;
}

const File* EntryThisSystemCannotHold(const FileSet& set) {
#ifdef _WIN32
    for (const File& file : set)
        if (!file.path.isEmpty() && platform::CheckWindowsName(NormalisedPath(file.path)))
            return &file;
#else
    (void)set;
#endif
    return nullptr;
}

bool NamesLauncherState(const QString& path, const QString& gameExecutable) {
    const QString plain = NormalisedPath(path);
    const QString stateDir = NormalisedPath(platform::DirectoryPart(gameExecutable));
    // The separator is added back just for a real directory: bin gives bin\data.dat, while an
    // empty one must give data.dat, as plain has no leading backslash.
    const QString prefix = stateDir.isEmpty() ? QString() : stateDir + QLatin1Char('\\');
    const auto same = [&plain](const QString& other) {
        return plain.compare(other, Qt::CaseInsensitive) == 0;
    };
    // The kept directory is matched as first component and the part suffix at any depth, the lock
    // and the replaced launcher at the top only, the rest in the executable's directory.
    return plain.section(QLatin1Char('\\'), 0, 0)
                   .compare(QLatin1String(kKeptDirectory), Qt::CaseInsensitive) == 0 ||
           plain.endsWith(QLatin1String(kPartSuffix), Qt::CaseInsensitive) ||
           same(QStringLiteral(".launcher.lock")) || same(QLatin1String(kReplacedLauncherName)) ||
           same(prefix + QStringLiteral("data.dat")) ||
           same(prefix + QLatin1String(kReleaseFileName)) ||
           same(prefix + QLatin1String(kChunkIndexFileName)) ||
           same(prefix + QLatin1String(kKeptManifestName));
}

const File* EntryOnLauncherState(const FileSet& set, const QString& gameExecutable) {
    for (const File& file : set)
        if (!file.path.isEmpty() && NamesLauncherState(file.path, gameExecutable))
            return &file;
    return nullptr;
}

} // namespace update
