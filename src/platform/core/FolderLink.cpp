#include "platform/FolderLink.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool MakeFolderLink(const QString& link, const QString& target) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) ==
           0;
}

bool IsFolderLink(const QString& path) {
    return QFileInfo(path).isSymLink();
}

QString FolderLinkTarget(const QString& link) {
    return QFileInfo(link).canonicalFilePath();
}

bool RemoveFolderLink(const QString& link) {
    return ::unlink(QFile::encodeName(link).constData()) == 0;
}

// rename(2) replaces a link in one step. The folder that holds both names is synced so that the
// switch survives a crash; a failed sync does not undo a switch that readers already see.
bool SwitchFolderLink(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    const int dirFd = ::open(QFile::encodeName(QFileInfo(to).path()).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace platform
