/*
 * Runs the publisher as a child process and checks what it serves, for the publish tests. A
 * release is checked by reading files.xml into a set of entries, then unpacking the .bz2 file of
 * each entry in memory and comparing it with the sizes and hashes there. The check stops at the
 * first mismatch and returns it as text, so an empty string means a whole release.
 */
#include "PublishSupport.h"

#include "TestFiles.h"
#include "update/core/File.h"
#include "update/manifest/ManifestParser.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <bzlib.h>

namespace testing_support {

PublishRun RunPublish(const QString& workDir, const QStringList& args) {
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.start(PUBLISH_PATH, args);
    process.waitForFinished(120000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

namespace {

QByteArray Decode(const QByteArray& bz2, std::int64_t rawSize, bool* ok) {
    // One spare byte exposes content longer than promised: with rawSize 5, a 6-byte result fits
    // and fails the caller's size check, while 7 bytes overflow the buffer and clear ok. It also
    // keeps the buffer non-empty for rawSize 0.
    QByteArray out(static_cast<qsizetype>(rawSize) + 1, Qt::Uninitialized);
    auto length = static_cast<unsigned>(out.size());
    const int result =
        BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(bz2.constData()),
                                   static_cast<unsigned>(bz2.size()), 0, 0);
    *ok = result == BZ_OK;
    // After a failed decode these bytes mean nothing, so callers test ok first.
    out.truncate(length);
    return out;
}

} // namespace

QString ServedReleaseProblem(const QString& webRoot) {
    QFile manifest(webRoot + "/files.xml");
    if (!manifest.open(QIODevice::ReadOnly))
        return "no files.xml";
    update::FileSet set;
    update::File self;
    try {
        if (!update::ParseManifest(manifest, set, self))
            return "files.xml does not parse";
    } catch (...) {
        return "files.xml does not parse";
    }
    for (const update::File& f : set) {
        const QString name = QString(f.path).replace('\\', '/');
        const QByteArray bz2 = ReadAll(webRoot + "/" + name + ".bz2");
        if (bz2.size() != f.size)
            return name + ": .bz2 of " + QString::number(bz2.size()) + " bytes, entry says " +
                   QString::number(f.size);
        // Must come before decoding, which sizes its buffer from rawSize, and before sha256 is
        // dereferenced below.
        if (f.rawSize < 0 || !f.sha256)
            return name + ": no rawsize or sha256";
        bool ok = false;
        const QByteArray content = Decode(bz2, f.rawSize, &ok);
        if (!ok || content.size() != f.rawSize)
            return name + ": decodes to other than rawsize bytes";
        if (QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex() !=
            update::HashToHex(f.hash).toLatin1())
            return name + ": MD5 differs";
        const QByteArray sha = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
        if (QByteArray(reinterpret_cast<const char*>(f.sha256->data()), 32) != sha)
            return name + ": SHA-256 differs";
    }
    return {};
}

QByteArray ServedFile(const QString& webRoot, const QString& relative) {
    const QByteArray bz2 = ReadAll(webRoot + "/" + relative + ".bz2");
    bool ok = false;
    // No manifest is read here, so 64 MiB stands in for the raw size; larger content comes back as
    // the undecodable marker.
    const QByteArray content = Decode(bz2, 64 << 20, &ok);
    return ok ? content : QByteArray("<undecodable>");
}

} // namespace testing_support
