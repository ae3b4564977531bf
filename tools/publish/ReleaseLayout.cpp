#include "ReleaseLayout.h"

#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "platform/FolderLink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace publish {

namespace {

constexpr auto kPartialPrefix = ".partial-";

QString LastErrorText() {
    return platform::FileErrorText(platform::LastFileError());
}

// A release name that sorts by publishing time.
QString FreshName(const QDir& releases, const QString& prefix) {
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString name = prefix + stamp;
    for (int i = 1; releases.exists(name); ++i)
        name = prefix + stamp + QStringLiteral("-%1").arg(i);
    return name;
}

} // namespace

ReleaseLayout::ReleaseLayout(const QString& webRoot)
    : webRoot_(QDir::cleanPath(QDir::current().absoluteFilePath(webRoot))),
      releases_(webRoot_ + QStringLiteral(".releases")) {}

ReleaseLayout::~ReleaseLayout() = default;

bool ReleaseLayout::Begin(QString* error, const std::function<void(const QString&)>& note) {
    if (webRoot_ == QLatin1String("/")) {
        *error = QStringLiteral("the web root cannot be /");
        return false;
    }
    if (!QDir().mkpath(releases_)) {
        *error = QStringLiteral("cannot create %1").arg(releases_);
        return false;
    }
    const QString lockPath = releases_ + QStringLiteral("/.lock");
    platform::ExclusiveLock::Outcome locked;
    lock_ = platform::ExclusiveLock::TryHold(lockPath, &locked);
    if (!lock_) {
        *error = locked == platform::ExclusiveLock::Outcome::Failed
                     ? QStringLiteral("cannot open %1: %2").arg(lockPath, LastErrorText())
                     : QStringLiteral("another publish into %1 is running").arg(webRoot_);
        return false;
    }

    const QFileInfo web(webRoot_);
    if (platform::IsFolderLink(webRoot_)) {
        current_ = platform::FolderLinkTarget(webRoot_); // empty when the link dangles
    } else if (web.isDir()) {
        if (!QDir(webRoot_).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            current_ = webRoot_;
            legacyDirectory_ = true;
            note(QStringLiteral("%1 is a plain directory; it becomes a link to the release "
                                "directories in %2 (point the web server at the link)")
                     .arg(webRoot_, releases_));
        } else if (!QDir().rmdir(webRoot_)) {
            *error = QStringLiteral("cannot replace the empty directory %1").arg(webRoot_);
            return false;
        }
    } else if (web.exists()) {
        *error = QStringLiteral("%1 is a file, not a web root").arg(webRoot_);
        return false;
    }

    // Partial releases of killed publishes (complete ones that were never switched in go at
    // the next commit).
    QDir releases(releases_);
    const QDir parent = QFileInfo(webRoot_).dir();
    for (const QString& link :
         parent.entryList({QFileInfo(webRoot_).fileName() + QStringLiteral(".switch-*")},
                          QDir::AllEntries | QDir::System | QDir::Hidden))
        platform::RemoveFolderLink(parent.filePath(link));
    for (const QString& name :
         releases.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.startsWith(QLatin1String(kPartialPrefix)))
            platform::RemoveTree(releases.filePath(name));
    }

    partial_ = releases.filePath(FreshName(releases, QString::fromLatin1(kPartialPrefix)));
    if (!QDir().mkdir(partial_)) {
        *error = QStringLiteral("cannot create %1").arg(partial_);
        return false;
    }
    return true;
}

bool ReleaseLayout::Commit(QString* error, const std::function<void(const QString&)>& note) {
    QDir releases(releases_);
    const QString name = FreshName(releases, QString());
    const QString release = releases.filePath(name);
    if (!platform::RenameOver(partial_, release)) {
        *error = QStringLiteral("cannot rename %1: %2").arg(partial_, LastErrorText());
        return false;
    }

    // The link's target is relative, so the web root and its releases can move together (a
    // Windows junction holds it made absolute).
    const QString parent = QFileInfo(webRoot_).path();
    const QString target = QDir(parent).relativeFilePath(release);
    const QString link =
        webRoot_ + QStringLiteral(".switch-%1").arg(QCoreApplication::applicationPid());
    platform::RemoveFolderLink(link);
    if (!platform::MakeFolderLink(link, target)) {
        *error = QStringLiteral("cannot create the link %1: %2").arg(link, LastErrorText());
        return false;
    }
    QString kept = current_;
    if (legacyDirectory_) {
        // A directory cannot be replaced by a link in one step: move it among the releases
        // first. Between the two renames the web root is missing for a moment.
        kept = releases.filePath(FreshName(releases, QStringLiteral("earlier-")));
        if (!platform::RenameOver(webRoot_, kept)) {
            *error = QStringLiteral("cannot move %1 aside: %2").arg(webRoot_, LastErrorText());
            platform::RemoveFolderLink(link);
            return false;
        }
    }
    if (!platform::SwitchFolderLink(link, webRoot_)) {
        *error = QStringLiteral("cannot switch %1: %2").arg(webRoot_, LastErrorText());
        platform::RemoveFolderLink(link);
        return false;
    }

    // Keep the release just replaced: players may be downloading from it right now.
    for (const QString& old : releases.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString path = releases.filePath(old);
        // Compared as files, not as strings: Windows spells a path in more than one case.
        if (path == release || path == chunkStore() || path == manifestStore() ||
            (!kept.isEmpty() && QFileInfo(path) == QFileInfo(kept)))
            continue;
        if (!platform::RemoveTree(path))
            note(QStringLiteral("could not remove the old release %1").arg(path));
    }
    current_ = release;
    partial_.clear();
    return true;
}

} // namespace publish
