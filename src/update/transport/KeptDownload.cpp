#include "update/transport/KeptDownload.h"

#include "update/core/UpdateLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {

namespace {

QString KeptName(const QString& path) {
    return QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QByteArray Identity(const File& entry) {
    return "path " + entry.path.toUtf8() + "\nmd5 " + HashToHex(entry.hash).toLatin1() + "\nsize " +
           QByteArray::number(static_cast<qint64>(entry.size)) + '\n';
}

} // namespace

KeptDownload::KeptDownload(const File& entry) : identity_(Identity(entry)) {
    const QString base =
        QStringLiteral("%1/%2").arg(QLatin1String(kKeptDirectory), KeptName(entry.path));
    bytesPath_ = base + QStringLiteral(".bz2");
    metaPath_ = base + QStringLiteral(".meta");
    QFile meta(metaPath_);
    if (!meta.open(QIODevice::ReadOnly))
        return;
    // The identity, then the validator line.
    const QByteArray text = meta.read(64 * 1024);
    if (!text.startsWith(identity_) || !text.mid(identity_.size()).startsWith("validator ")) {
        qCInfo(lcUpdate).noquote() << "kept bytes of" << entry.path << "belong to another file";
        Discard();
        return;
    }
    validator_ = text.mid(identity_.size() + 10).trimmed();
    struct stat info;
    if (!validator_.isEmpty() && ::stat(QFile::encodeName(bytesPath_).constData(), &info) == 0)
        size_ = static_cast<std::uint64_t>(info.st_size);
}

KeptDownload::~KeptDownload() {
    Close();
}

void KeptDownload::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool KeptDownload::Begin(const QByteArray& validator) {
    Discard();
    if (validator.isEmpty() || validator.contains('\n'))
        return false;
    QDir().mkpath(QLatin1String(kKeptDirectory));
    // The validator is on disk before the first byte: kept bytes never lack one.
    QSaveFile meta(metaPath_);
    if (!meta.open(QIODevice::WriteOnly) ||
        meta.write(identity_ + "validator " + validator + '\n') < 0 || !meta.commit()) {
        qCWarning(lcUpdate).noquote() << "cannot keep received bytes in" << metaPath_;
        return false;
    }
    validator_ = validator;
    fd_ = ::open(QFile::encodeName(bytesPath_).constData(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        qCWarning(lcUpdate).noquote()
            << "cannot keep received bytes in" << bytesPath_ << "errno" << errno;
        QFile::remove(metaPath_);
        return false;
    }
    return true;
}

bool KeptDownload::Continue() {
    Close();
    fd_ = ::open(QFile::encodeName(bytesPath_).constData(),
                 O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0)
        return false;
    // Only what was replayed counts: bytes of a write cut short are dropped.
    if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
        Close();
        return false;
    }
    return true;
}

void KeptDownload::Append(const char* data, std::size_t size) {
    if (fd_ < 0)
        return;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd_, data + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            qCWarning(lcUpdate).noquote()
                << "cannot keep received bytes in" << bytesPath_ << "errno" << errno
                << "; a cut download of this file will start over";
            Discard();
            return;
        }
        done += static_cast<std::size_t>(w);
    }
    size_ += size;
}

bool KeptDownload::Replay(const std::function<bool(const char*, std::size_t)>& feed) const {
    QFile bytes(bytesPath_);
    if (!bytes.open(QIODevice::ReadOnly))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    std::uint64_t left = size_;
    while (left > 0) {
        const qint64 n = bytes.read(chunk.data(), std::min<qint64>(chunk.size(), left));
        if (n <= 0)
            return false;
        if (!feed(chunk.constData(), static_cast<std::size_t>(n)))
            return false;
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

void KeptDownload::Discard() {
    Close();
    QFile::remove(bytesPath_);
    QFile::remove(metaPath_);
    size_ = 0;
    validator_.clear();
    QDir().rmdir(QLatin1String(kKeptDirectory)); // once it holds nothing else
}

QByteArray RangeValidator(const QByteArray& etag, const QByteArray& lastModified) {
    const QByteArray tag = etag.trimmed();
    if (tag.startsWith('"') && tag.endsWith('"') && tag.size() >= 2)
        return tag;
    return lastModified.trimmed();
}

void DropKeptExcept(const std::vector<File>& list) {
    QDir dir{QString::fromLatin1(kKeptDirectory)};
    if (!dir.exists())
        return;
    QSet<QString> wanted;
    for (const File& entry : list)
        if (!entry.path.isEmpty())
            wanted.insert(KeptName(entry.path));
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (wanted.contains(name.section(QLatin1Char('.'), 0, 0)))
            continue;
        qCInfo(lcUpdate).noquote() << "kept bytes" << name << "no longer needed: removed";
        dir.remove(name);
    }
    QDir().rmdir(QLatin1String(kKeptDirectory)); // only when empty
}

} // namespace update
