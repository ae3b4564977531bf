#include "Publisher.h"

#include "update/DownloadOutdated.h"
#include "update/File.h"
#include "update/ManifestParser.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <bzlib.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace publish {

namespace {

struct Item {
    QString relative; // "/" separators
    QString path;     // the manifest's form, "\" separators
    QString source;
    QString hash;
    std::int64_t size = 0;
    double timestamp = 0.0;
    bool critical = false;
    bool once = false;
    bool reuse = false; // unchanged: its .bz2 stays
};

bool Matches(const QStringList& globs, const QString& relative) {
    for (const QString& glob : globs) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(
            glob, QRegularExpression::UnanchoredWildcardConversion));
        if (QRegularExpression(QRegularExpression::anchoredPattern(re.pattern()))
                .match(relative)
                .hasMatch())
            return true;
    }
    return false;
}

QString Md5Of(const QString& file, QString* error) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(file, in.errorString());
        return {};
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(&in);
    return QString::fromLatin1(md5.result().toHex());
}

// Streams `source` through bzip2 -9 into `target` (written atomically).
bool Compress(const QString& source, const QString& target, std::int64_t* size, QString* error) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
        return false;
    }
    QDir().mkpath(QFileInfo(target).path());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
        return false;
    }
    bz_stream strm{};
    BZ2_bzCompressInit(&strm, 9, 0, 0);
    static thread_local char inBuf[1 << 16];
    static thread_local char outBuf[1 << 16];
    bool ok = true;
    for (bool done = false; !done && ok;) {
        const qint64 n = in.read(inBuf, sizeof inBuf);
        if (n < 0) {
            ok = false;
            break;
        }
        strm.next_in = inBuf;
        strm.avail_in = static_cast<unsigned>(n);
        const int action = n == 0 ? BZ_FINISH : BZ_RUN;
        int result;
        do {
            strm.next_out = outBuf;
            strm.avail_out = sizeof outBuf;
            result = BZ2_bzCompress(&strm, action);
            out.write(outBuf, static_cast<qint64>(sizeof outBuf - strm.avail_out));
        } while ((action == BZ_RUN && strm.avail_in > 0) ||
                 (action == BZ_FINISH && result != BZ_STREAM_END));
        done = action == BZ_FINISH;
    }
    BZ2_bzCompressEnd(&strm);
    if (!ok || !out.commit()) {
        *error = QStringLiteral("cannot write %1").arg(target);
        return false;
    }
    *size = QFileInfo(target).size();
    return true;
}

// The entries of an earlier files.xml, by path.
std::map<QString, update::File> Previous(const QString& manifest) {
    std::map<QString, update::File> previous;
    QFile file(manifest);
    if (!file.open(QIODevice::ReadOnly))
        return previous;
    update::FileSet set;
    update::File self;
    try {
        if (update::ParseManifest(file, set, self))
            for (const auto& f : set)
                previous[f.path] = f;
    } catch (...) {
        // an unreadable old manifest: everything is published anew
    }
    return previous;
}

QString TimestampHex(double t) {
    std::uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    return QString::number(bits, 16).toUpper();
}

QString Escape(QString text) {
    return text.replace('&', "&amp;")
        .replace('"', "&quot;")
        .replace('<', "&lt;")
        .replace('>', "&gt;");
}

} // namespace

bool Publish(const Options& options, QString* error) {
    const QDir game(options.gameDir);
    if (!game.exists()) {
        *error = QStringLiteral("no such directory: %1").arg(options.gameDir);
        return false;
    }
    QDir().mkpath(options.webRoot);
    const QDir web(options.webRoot);
    const QString manifestPath = web.filePath(QStringLiteral("files.xml"));
    const auto previous = Previous(manifestPath);

    std::vector<Item> items;
    QDirIterator it(options.gameDir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        Item item;
        item.source = it.next();
        item.relative = game.relativeFilePath(item.source);
        if (item.relative.contains(QLatin1Char('\\')) || item.relative.contains(QLatin1Char('*')) ||
            item.relative.contains(QLatin1Char(':'))) {
            *error = QStringLiteral("%1: a name with \"\\\", \"*\" or \":\" cannot be published")
                         .arg(item.relative);
            return false;
        }
        item.path = QString(item.relative).replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (!update::StaysInside(item.path)) {
            *error = QStringLiteral("%1: the launcher would refuse this path").arg(item.relative);
            return false;
        }
        item.critical = Matches(options.critical, item.relative);
        item.once = Matches(options.once, item.relative);
        items.push_back(item);
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return update::CompareFilePaths(update::File(false, false, a.path, QString(32, '0'), 0, 0),
                                        update::File(false, false, b.path, QString(32, '0'), 0, 0));
    });

    // Timestamps: unchanged files keep theirs; the others get one newer than any before.
    double newest = 0.0;
    for (const auto& [path, f] : previous)
        newest = std::max(newest, f.timestamp);
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const double fresh = std::max(now, std::nextafter(newest, INFINITY));

    // Hash and compress on all cores.
    std::atomic<std::size_t> next = 0;
    std::atomic<int> done = 0;
    std::mutex errorLock;
    QString firstError;
    auto work = [&] {
        for (std::size_t i = next++; i < items.size() && firstError.isEmpty(); i = next++) {
            Item& item = items[i];
            QString e;
            item.hash = Md5Of(item.source, &e);
            const QString bz2 = web.filePath(item.relative + QStringLiteral(".bz2"));
            const auto old = previous.find(item.path);
            if (!item.hash.isEmpty() && old != previous.end() &&
                update::HashToHex(old->second.hash) == item.hash && QFile::exists(bz2)) {
                item.reuse = true;
                item.timestamp = old->second.timestamp;
                item.size = QFileInfo(bz2).size();
            } else if (!item.hash.isEmpty()) {
                item.timestamp = fresh;
                Compress(item.source, bz2, &item.size, &e);
            }
            if (!e.isEmpty()) {
                std::lock_guard lock(errorLock);
                if (firstError.isEmpty())
                    firstError = e;
            }
            const int d = ++done;
            if (options.progress)
                options.progress(d, static_cast<int>(items.size()));
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        pool.emplace_back(work);
    for (auto& t : pool)
        t.join();
    if (!firstError.isEmpty()) {
        *error = firstError;
        return false;
    }

    QByteArray xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<files>\r\n";
    if (!options.launcher.isEmpty()) {
        QString e;
        const QString hash = Md5Of(options.launcher, &e);
        std::int64_t size = 0;
        const QString name = options.launcherName.isEmpty() ? QFileInfo(options.launcher).fileName()
                                                            : options.launcherName;
        if (hash.isEmpty() || !Compress(options.launcher, web.filePath(name + ".bz2"), &size, &e)) {
            *error = e;
            return false;
        }
        xml += QStringLiteral("  <self path=\"%1\" hash=\"%2\" size=\"%3\"/>\r\n")
                   .arg(Escape(name), hash)
                   .arg(size)
                   .toUtf8();
    }
    for (const Item& item : items) {
        xml += QStringLiteral("  <%1 path=\"%2\" hash=\"%3\" size=\"%4\" timestamp=\"%5\"%6/>\r\n")
                   .arg(item.critical ? "critical" : "normal", Escape(item.path), item.hash)
                   .arg(item.size)
                   .arg(TimestampHex(item.timestamp), item.once ? " once=\"once\"" : "")
                   .toUtf8();
    }
    xml += "</files>\r\n";
    QSaveFile manifest(manifestPath);
    if (!manifest.open(QIODevice::WriteOnly) || manifest.write(xml) != xml.size() ||
        !manifest.commit()) {
        *error = QStringLiteral("cannot write %1").arg(manifestPath);
        return false;
    }
    // Only now that no manifest names them may the files of removed entries go.
    for (const auto& [path, f] : previous) {
        const bool kept =
            std::any_of(items.begin(), items.end(), [&](const Item& i) { return i.path == path; });
        if (!kept)
            QFile::remove(web.filePath(QString(path).replace('\\', '/') + ".bz2"));
    }
    return true;
}

} // namespace publish
