#include "Publisher.h"

#include "DepotWriter.h"
#include "ManifestDeltas.h"
#include "ReleaseLayout.h"
#include "SourceFiles.h"

#include "platform/FileOperations.h"
#include "platform/FolderLink.h"
#include "platform/SaveFile.h"
#include "platform/ThreadSync.h"
#include "platform/WindowsNames.h"
#include "update/core/File.h"
#include "update/manifest/DepotEntries.h"
#include "update/manifest/DepotLayout.h"
#include "update/manifest/ManifestDelta.h"
#include "update/manifest/ManifestParser.h"
#include "update/manifest/ManifestPaths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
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
    QString hash;      // MD5, hexadecimal
    QString sha256;    // hexadecimal
    QString chunkList; // SHA-256 of the depot's chunk list, hexadecimal; empty when none
    QString patchFrom; // SHA-256 of the earlier chunk the store has a patch from; empty: none
    QString patchList; // SHA-256 of the file's chunk patch list; empty: none
    std::int64_t rawSize = 0;
    // Length of the .bz2 stream, or the same as rawSize when the release is made without .bz2
    // files.
    std::int64_t size = 0;
    // Seconds since 1970 with a fraction; the manifest gets its bit pattern through TimestampHex.
    double timestamp = 0.0;
    bool critical = false;
    bool once = false;
    bool executable = false;
};

bool Matches(const QStringList& globs, const QString& relative) {
    for (const QString& glob : globs) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(
            glob, QRegularExpression::UnanchoredWildcardConversion));
        // The conversion above leaves the pattern open at both ends; anchoring it here keeps
        // "a.pak" from also matching inside "data.pak".
        if (QRegularExpression(QRegularExpression::anchoredPattern(re.pattern()))
                .match(relative)
                .hasMatch())
            return true;
    }
    return false;
}

// MD5, SHA-256 and length of a file in one read.
bool Digest(Item& item, QString* error) {
    QFile in(item.source);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(item.source, in.errorString());
        return false;
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    // HashAndCompress runs this on several threads at once, so each thread has a buffer of its
    // own; static storage also keeps the 64 KiB off the stack.
    static thread_local char buffer[1 << 16];
    item.rawSize = 0;
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0) {
            *error = QStringLiteral("cannot read %1: %2").arg(item.source, in.errorString());
            return false;
        }
        if (n == 0)
            break;
        md5.addData(QByteArrayView(buffer, n));
        sha256.addData(QByteArrayView(buffer, n));
        // The size counts the bytes that were hashed, not what the file system reports, so rawSize
        // and the digests describe the same data.
        item.rawSize += n;
    }
    item.hash = QString::fromLatin1(md5.result().toHex());
    item.sha256 = QString::fromLatin1(sha256.result().toHex());
    item.executable = QFile::permissions(item.source) & QFileDevice::ExeOwner;
    return true;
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
    if (!platform::OpenForWriting(out)) {
        *error = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
        return false;
    }
    bz_stream strm{};
    // Block size 9 means 900,000 bytes, the largest bzip2 has; the two zeros stand for no log
    // output and the default work factor.
    if (BZ2_bzCompressInit(&strm, 9, 0, 0) != BZ_OK) {
        *error = QStringLiteral("bzip2 cannot start for %1").arg(source);
        return false;
    }
    static thread_local char inBuf[1 << 16];
    static thread_local char outBuf[1 << 16];
    bool ok = true;
    // Each turn feeds one block of input. The read that returns 0 bytes is not skipped: it
    // switches the action to BZ_FINISH, which flushes what the compressor still holds. An empty
    // source therefore goes straight to BZ_FINISH and still gives a valid, if tiny, stream.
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
        // One block of input can produce more than one buffer of output, or none. BZ_RUN repeats
        // until the input is used up, BZ_FINISH until the library reports the end of the stream;
        // leaving earlier would cut the stream short.
        do {
            strm.next_out = outBuf;
            strm.avail_out = sizeof outBuf;
            result = BZ2_bzCompress(&strm, action);
            const auto produced = static_cast<qint64>(sizeof outBuf - strm.avail_out);
            // In bzip2 the error codes are negative, while the codes for normal progress are
            // positive.
            if (result < 0 || !platform::WriteFully(out, QByteArrayView(outBuf, produced))) {
                ok = false;
                break;
            }
        } while ((action == BZ_RUN && strm.avail_in > 0) ||
                 (action == BZ_FINISH && result != BZ_STREAM_END));
        done = action == BZ_FINISH;
    }
    BZ2_bzCompressEnd(&strm);
    // Tells a failed read from a failed write, so that the message names the right file. Returning
    // without commit makes QSaveFile discard its temporary file and leave the target as it was.
    if (!ok && in.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
        return false;
    }
    if (!ok || !out.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
        return false;
    }
    *size = QFileInfo(target).size();
    return true;
}

// Puts an unchanged file's .bz2 of the served release into the new one without copying.
bool Carry(const QString& from, const QString& to, QString* error) {
    QDir().mkpath(QFileInfo(to).path());
    // A hard link costs no space and no copying, but both releases then share one file on disk: it
    // may be replaced or deleted in either, yet writing into it in place would change both.
    if (platform::MakeHardLink(from, to))
        return true;
    // Reached for example when the two paths lie on different volumes, where hard links are
    // impossible. QFile::copy does not overwrite, so a target that already exists counts as a
    // failure.
    QFile source(from);
    if (source.copy(to))
        return true;
    *error = QStringLiteral("cannot copy %1 to %2: %3").arg(from, to, source.errorString());
    return false;
}

// The files of an earlier release's depot, by path, and their chunks: what the chunk patches of
// their new versions start from. A file whose list the store no longer has is left out.
std::map<QString, std::vector<update::ChunkRef>> EarlierChunks(const QString& manifest,
                                                               const QString& store) {
    std::map<QString, std::vector<update::ChunkRef>> earlier;
    QFile file(manifest);
    QString ignored;
    if (manifest.isEmpty() || !file.open(QIODevice::ReadOnly))
        return earlier;
    const auto depot = update::ReadDepotRelease(file.readAll(), &ignored);
    if (!depot)
        return earlier;
    for (const update::DepotEntry& entry : depot->entries) {
        if (entry.rawSize == 0)
            continue;
        if (!entry.chunkList) {
            earlier[entry.path] = {{entry.sha256, static_cast<std::uint32_t>(entry.rawSize)}};
            continue;
        }
        QFile list(QDir(store).filePath(
            update::ChunkListPath(*entry.chunkList).section(QLatin1Char('/'), 1)));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        if (auto chunks = update::ReadNamedChunkList(list.readAll(), *entry.chunkList,
                                                     entry.rawSize, depot->sizes.maximum))
            earlier[entry.path] = std::move(*chunks);
    }
    return earlier;
}

// The entries of an earlier files.xml, by path, and its release number.
std::map<QString, update::File> Previous(const QString& manifest, std::uint64_t* release) {
    std::map<QString, update::File> previous;
    *release = 0;
    QFile file(manifest);
    if (manifest.isEmpty() || !file.open(QIODevice::ReadOnly))
        return previous;
    update::FileSet set;
    update::File self;
    update::ManifestRelease served;
    // A manifest without a release number gives 0, and so does one that throws while being parsed;
    // ManifestHead then takes the number from the clock.
    try {
        if (update::ParseManifest(file, set, self, &served))
            for (const auto& f : set)
                previous[f.path] = f;
        *release = served.number.value_or(0);
    } catch (...) {
        // an unreadable old manifest: everything is published anew
    }
    return previous;
}

// The exact bits of the double in hexadecimal, without leading zeros: 1.0 gives 3FF0000000000000
// and 0.0 gives 0. A decimal form could round, and an unchanged file's timestamp has to survive
// from one manifest to the next exactly.
QString TimestampHex(double t) {
    std::uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    return QString::number(bits, 16).toUpper();
}

// The ampersand has to go first. Replaced last, it would also hit the entities just made and turn
// "&lt;" into "&amp;lt;".
QString Escape(QString text) {
    return text.replace('&', "&amp;")
        .replace('"', "&quot;")
        .replace('<', "&lt;")
        .replace('>', "&gt;");
}

// Two paths are the same when neither sorts before the other, so equality follows the manifest's
// own order and cannot disagree with it.
bool SamePath(const update::File& a, const update::File& b) {
    return !update::CompareFilePaths(a, b) && !update::CompareFilePaths(b, a);
}

// True only for something below dir, not for dir itself. The added slash keeps "/srv/game2" out of
// "/srv/game". An empty dir, as an unresolved path gives, contains nothing; without that test it
// would contain every path that starts with "/".
bool Inside(const QString& path, const QString& dir) {
    return !dir.isEmpty() && path.startsWith(dir + QLatin1Char('/'));
}

// What the scan does with one entry it found.
enum class Found { Take, Enter, LeaveOut, Refuse };

// What Classify needs for each entry, plus what it remembers between entries. The references point
// at Scan's own arguments, so the object must not outlive that call. The two flags are collected
// here so that the operator is told once after the walk, not once per file.
struct Scanning {
    const QString& game;
    const Options& options;
    const ReleaseLayout& layout;
    const QString& launcher;
    QString webResolved;
    QString releases;
    QDir gameDir;
    bool webLeftOut = false;
    bool launcherLeftOut = false;
};

// Whether `item` (its source set) is a game file, a folder to look into, something to leave
// out (named to the operator where it matters), or a name the launcher could not use (`error`
// says why).
Found Classify(Scanning& scan, Item& item, QString* error) {
    // The web root is compared both as the layout spells it and with its links resolved, because
    // scanned paths start from the canonical game directory and may match only one of the two.
    if (Inside(item.source, scan.layout.webRoot()) || Inside(item.source, scan.webResolved) ||
        Inside(item.source, scan.releases)) {
        scan.webLeftOut = true;
        return Found::LeaveOut;
    }
    // The entry is resolved before comparing, so a link in the game directory that leads to the
    // launcher is left out as well.
    if (!scan.launcher.isEmpty() && QFileInfo(item.source).canonicalFilePath() == scan.launcher) {
        scan.launcherLeftOut = true;
        return Found::LeaveOut;
    }
    item.relative = scan.gameDir.relativeFilePath(item.source);
    const QFileInfo info(item.source);
    // Inside is false for the directory itself, so the roots need a test of their own; leaving
    // them out here also keeps the walk from entering them.
    if (item.source == scan.layout.webRoot() || item.source == scan.webResolved ||
        item.source == scan.releases) {
        scan.webLeftOut = true;
        return Found::LeaveOut;
    }
    // isDir follows links, so linked folders arrive here too and are told apart below: a real
    // folder is entered, a link or junction is named and left out.
    if (info.isDir()) {
        if ((info.isSymLink() || info.isJunction()) && scan.options.note)
            scan.options.note(QStringLiteral("left out of the game files: %1, a link to the "
                                             "directory %2 (linked directories are not followed)")
                                  .arg(item.relative, info.symLinkTarget()));
        return info.isSymLink() || info.isJunction() ? Found::LeaveOut : Found::Enter;
    }
    // Only links that lead somewhere are checked: a dangling one has no canonical target to
    // compare and goes on to the tests below. With the game in /srv/game, a link to
    // /srv/game/a.pak passes and one to /srv/other/a.pak is refused.
    if (info.isSymLink() && info.exists() && !scan.options.allowOutsideLinks) {
        const QString target = info.canonicalFilePath();
        if (!target.startsWith(scan.game + QLatin1Char('/'))) {
            *error = QStringLiteral("%1: a link to %2, outside the game directory; copy the "
                                    "file in, or publish such links with --allow-outside-links")
                         .arg(item.relative, target);
            return Found::Refuse;
        }
    }
    if (const QString reason = LauncherStateReason(item.relative); !reason.isEmpty()) {
        if (scan.options.note)
            scan.options.note(
                QStringLiteral("left out of the game files: %1, %2").arg(item.relative, reason));
        return Found::LeaveOut;
    }
    if (const QString reason = UnusableReason(item.source); !reason.isEmpty()) {
        if (!scan.options.leaveOutUnusable) {
            *error = QStringLiteral("%1: %2; remove it, or leave such files out with "
                                    "--leave-out-unusable")
                         .arg(item.relative, reason);
            return Found::Refuse;
        }
        if (scan.options.note)
            scan.options.note(
                QStringLiteral("left out of the game files: %1, %2").arg(item.relative, reason));
        return Found::LeaveOut;
    }
    // A backslash is legal in a Unix name but is the manifest's separator: a file called "a\b" and
    // a file b in folder a would both be listed as a\b.
    if (item.relative.contains(QLatin1Char('\\')) || item.relative.contains(QLatin1Char('*')) ||
        item.relative.contains(QLatin1Char(':'))) {
        *error = QStringLiteral("%1: a name with \"\\\", \"*\" or \":\" cannot be published")
                     .arg(item.relative);
        return Found::Refuse;
    }
    item.path = QString(item.relative).replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (!update::StaysInside(item.path)) {
        *error = QStringLiteral("%1: the launcher would refuse this path").arg(item.relative);
        return Found::Refuse;
    }
    // Most players run Windows: a name it cannot hold would fail their install, not this one.
    if (const platform::WindowsNameProblem problem = platform::CheckWindowsName(item.path)) {
        *error = QStringLiteral("%1: Windows cannot hold this name (%2); rename it")
                     .arg(item.relative, problem.Describe());
        return Found::Refuse;
    }
    // The globs see the form with "/" separators, so they have to be written that way on Windows
    // as well.
    item.critical = Matches(scan.options.critical, item.relative);
    item.once = Matches(scan.options.once, item.relative);
    return Found::Take;
}

// Sorts the items into the manifest's order; false (with `error`) on two names that differ
// only in letter case, which the launcher would treat as one file.
bool SortAndRefuseCaseTwins(std::vector<Item>* items, QString* error) {
    // CompareFilePaths takes whole File objects, so this wraps the path in one; the 32 zeros
    // merely fill the place of an MD5 in hexadecimal.
    auto key = [](const Item& i) {
        return update::File(false, false, i.path, QString(32, '0'), 0, 0);
    };
    std::sort(items->begin(), items->end(), [&](const Item& a, const Item& b) {
        return update::CompareFilePaths(key(a), key(b));
    });
    // Looking at neighbours is enough: the sort used the same comparison, so names it holds equal,
    // such as Data\A.pak and data\a.pak, end up side by side.
    for (std::size_t i = 1; i < items->size(); ++i) {
        if (SamePath(key((*items)[i - 1]), key((*items)[i]))) {
            *error = QStringLiteral("%1 and %2 differ only in letter case; the launcher treats "
                                    "them as one file, so rename or remove one of them")
                         .arg((*items)[i - 1].relative, (*items)[i].relative);
            return false;
        }
    }
    return true;
}

// The game files below `game` (canonical), minus the web root, its releases and the
// launcher; in the manifest's order. False on a name the launcher could not use.
bool Scan(const QString& game, const Options& options, const ReleaseLayout& layout,
          const QString& launcher, std::vector<Item>* items, QString* error) {
    Scanning scan{game,
                  options,
                  layout,
                  launcher,
                  QFileInfo(layout.webRoot()).canonicalFilePath(),
                  QFileInfo(layout.releases()).canonicalFilePath(),
                  QDir(game)};
    // System too: dangling links, FIFOs, sockets and devices are found and named, not skipped.
    // Directories too, so that a linked one (never followed) is named. Each folder is listed on
    // its own, and only real folders are entered: Qt's recursive listing would enter a Windows
    // junction, which is a link to a folder that may lie outside the game.
    std::vector<QString> folders{game};
    // A stack of folders still to be listed. The order of the walk does not matter, since the
    // items are sorted at the end.
    while (!folders.empty()) {
        const QString folder = folders.back();
        folders.pop_back();
        QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden |
                                    QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            // A fresh item for each entry, so that nothing set for a rejected entry carries over
            // to the next.
            Item item;
            item.source = it.next();
            const Found found = Classify(scan, item, error);
            if (found == Found::Refuse)
                return false;
            if (found == Found::Take)
                items->push_back(item);
            if (found == Found::Enter)
                folders.push_back(item.source);
        }
    }
    if (scan.webLeftOut && options.note)
        options.note(QStringLiteral("left out of the game files: the web root %1 and its "
                                    "releases, which lie inside the game directory")
                         .arg(layout.webRoot()));
    if (scan.launcherLeftOut && options.note)
        options.note(QStringLiteral("left out of the game files: %1, listed as the launcher's "
                                    "own entry instead")
                         .arg(launcher));
    return SortAndRefuseCaseTwins(items, error);
}

// Files of the served release that the publisher does not make (download.php, an index
// page...) go along into the new release.
bool CarryServerFiles(const QString& from, const QString& to, QString* error) {
    // On a first publish there is no served release to carry anything from.
    if (from.isEmpty())
        return true;
    const QDir source(from);
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = source.relativeFilePath(path);
        // These are made anew for each release. Carrying them along would bring back the streams
        // of files since removed from the game, and old signatures and patches that do not fit the
        // new files.xml. The last test covers both files.xml.minisig and files.xml.from/. A .bz2
        // placed there by hand is not carried either.
        if (relative.endsWith(QLatin1String(".bz2")) || relative == QLatin1String("files.xml") ||
            relative.startsWith(QLatin1String("chunks/")) ||
            relative.startsWith(QLatin1String("files.xml.")))
            continue;
        if (!Carry(path, QDir(to).filePath(relative), error))
            return false;
    }
    return true;
}

// The attributes that game files and the launcher's entry have in common. The text starts with a
// space, so it can be put directly behind the attribute before it.
QByteArray EntryAttributes(const Item& item) {
    return QStringLiteral(" rawsize=\"%1\" sha256=\"%2\"%3")
        .arg(item.rawSize)
        .arg(item.sha256, item.executable ? QStringLiteral(" exec=\"1\"") : QString())
        .toUtf8();
}

} // namespace

// Reads an age such as "7d" (604,800 seconds) or "12h" (43,200). Nothing is returned for a missing
// or unknown unit, zero, a negative count or one that is too large.
std::optional<std::int64_t> ParseAge(const QString& text) {
    if (text.size() < 2)
        return std::nullopt;
    const QChar unit = text.back();
    const std::int64_t seconds = unit == u'd' ? 86400 : unit == u'h' ? 3600 : 0;
    bool ok = false;
    // The unit is tested before the limit is divided by it, so an unknown one causes no division
    // by zero. Comparing the count with the divided limit, 36,500 for days and 876,000 for hours,
    // keeps the product below from overflowing. The digit test rejects "+7d" and " 7d", which
    // toLongLong would accept.
    const qlonglong count = text.chopped(1).toLongLong(&ok);
    // At most a hundred years: beyond that an expiry means nothing.
    if (!seconds || !ok || count <= 0 || count > std::int64_t(36500) * 86400 / seconds ||
        !text.front().isDigit())
        return std::nullopt;
    return count * seconds;
}

namespace {

// The game directory and the launcher, canonical; false (with the error) when one is missing.
bool ResolveInputs(const Options& options, QString* game, QString* launcher, QString* error) {
    *game = QFileInfo(options.gameDir).canonicalFilePath();
    // canonicalFilePath gives an empty string for a path that does not exist, so one test catches
    // a missing directory and the other a path that is something else.
    if (game->isEmpty() || !QFileInfo(*game).isDir()) {
        *error = QStringLiteral("no such directory: %1").arg(options.gameDir);
        return false;
    }
    // Without a launcher option the result stays empty, which Scan and Publish take to mean that
    // there is no launcher entry.
    if (!options.launcher.isEmpty()) {
        *launcher = QFileInfo(options.launcher).canonicalFilePath();
        if (launcher->isEmpty() || !QFileInfo(*launcher).isFile()) {
            *error = QStringLiteral("no such file: %1").arg(options.launcher);
            return false;
        }
    }
    return true;
}

// Hashes every item and gives it its stream in `next`, on all cores: an unchanged file keeps
// its timestamp and carries the served stream along, the others get `fresh` and are compressed.
bool HashAndCompress(std::vector<Item>& items, const std::map<QString, update::File>& previous,
                     const QString& current, const QDir& next, double fresh, const Options& options,
                     QString* error) {
    std::atomic<std::size_t> nextItem = 0;
    std::atomic<int> done = 0;
    platform::Mutex errorLock;
    QString firstError;
    std::atomic<bool> failed = false;
    auto work = [&] {
        for (std::size_t i = nextItem++; i < items.size() && !failed; i = nextItem++) {
            Item& item = items[i];
            QString e;
            const QString bz2Name = item.relative + QStringLiteral(".bz2");
            const QString bz2 = next.filePath(bz2Name);
            const auto old = previous.find(item.path);
            if (Digest(item, &e)) {
                const QString served =
                    current.isEmpty() ? QString() : QDir(current).filePath(bz2Name);
                if (old != previous.end() && update::HashToHex(old->second.hash) == item.hash &&
                    (!options.bz2 || (!served.isEmpty() && QFile::exists(served)))) {
                    item.timestamp = old->second.timestamp;
                    if (!options.bz2)
                        item.size = item.rawSize;
                    else if (Carry(served, bz2, &e))
                        item.size = QFileInfo(bz2).size();
                } else {
                    item.timestamp = fresh;
                    if (options.bz2)
                        Compress(item.source, bz2, &item.size, &e);
                    else
                        item.size = item.rawSize; // what the entry weighs without a .bz2
                }
            }
            if (!e.isEmpty()) {
                std::lock_guard lock(errorLock);
                if (firstError.isEmpty())
                    firstError = e;
                failed = true;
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
    return true;
}

// The manifest's opening: the release number only grows (one past the served release, and at
// least the time in seconds, so a web root lost and published anew still outnumbers what
// players recorded), with the release time and the optional expiry.
QByteArray ManifestHead(const Options& options, std::uint64_t previousRelease) {
    const std::int64_t releasedAt = QDateTime::currentSecsSinceEpoch();
    // With the clock at 1,700,000,000 a served release 5 is followed by 1,700,000,000, but a
    // served 1,800,000,000 by 1,800,000,001. A clock set back can therefore not lower the number.
    const std::uint64_t release =
        std::max<std::uint64_t>(previousRelease + 1, static_cast<std::uint64_t>(releasedAt));
    QByteArray xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<files release=\"" +
                     QByteArray::number(static_cast<qulonglong>(release)) + "\" released=\"" +
                     update::FormatReleaseTime(releasedAt) + '"';
    if (options.expiresAfter)
        xml += " expires=\"" + update::FormatReleaseTime(releasedAt + *options.expiresAfter) + '"';
    xml += " deltas=\"" + QByteArray(update::kManifestDeltaFormat) + '"';
    if (options.depot)
        xml += " depot=\"" + update::FormatDepotAttribute(update::kDepotChunkSizes) + '"';
    // Ends the opening tag, so further attributes have to be added above. The element itself stays
    // open until Publish appends the closing tag.
    return xml + ">\r\n";
}

// The launcher's own entry, its stream compressed into `next`; false with the error.
bool SelfEntry(const Options& options, const QString& game, const QString& launcher,
               const QDir& next, QByteArray* xml, QString* error) {
    Item self;
    self.source = launcher;
    QString name = options.launcherName;
    // Without a given name, a launcher inside the game directory keeps its place there, for
    // example bin/launcher.exe; one from elsewhere is listed under its bare file name.
    if (name.isEmpty())
        name = launcher.startsWith(game + QLatin1Char('/')) ? QDir(game).relativeFilePath(launcher)
                                                            : QFileInfo(launcher).fileName();
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The launcher is compressed on every publish, whatever options.bz2 says, and is not carried
    // over from the served release.
    if (!Digest(self, error) ||
        !Compress(launcher, next.filePath(name + QStringLiteral(".bz2")), &self.size, error))
        return false;
    *xml += QStringLiteral("  <self path=\"%1\" hash=\"%2\" size=\"%3\"")
                .arg(Escape(QString(name).replace(QLatin1Char('/'), QLatin1Char('\\'))), self.hash)
                .arg(self.size)
                .toUtf8() +
            EntryAttributes(self) + "/>\r\n";
    return true;
}

QByteArray GameEntries(const std::vector<Item>& items) {
    QByteArray xml;
    for (const Item& item : items) {
        xml += QStringLiteral("  <%1 path=\"%2\" hash=\"%3\" size=\"%4\" timestamp=\"%5\"%6")
                   .arg(item.critical ? "critical" : "normal", Escape(item.path), item.hash)
                   .arg(item.size)
                   .arg(TimestampHex(item.timestamp), item.once ? " once=\"once\"" : "")
                   .toUtf8() +
               EntryAttributes(item) +
               (item.chunkList.isEmpty() ? QByteArray()
                                         : " chunks=\"" + item.chunkList.toLatin1() + '"') +
               (item.patchFrom.isEmpty() ? QByteArray()
                                         : " from=\"" + item.patchFrom.toLatin1() + '"') +
               (item.patchList.isEmpty() ? QByteArray()
                                         : " patches=\"" + item.patchList.toLatin1() + '"') +
               "/>\r\n";
    }
    return xml;
}

// Cuts the game files into the shared chunk store and links the release to it.
bool WriteDepot(std::vector<Item>& items, const ReleaseLayout& layout, const Options& options,
                const std::map<QString, std::vector<update::ChunkRef>>& earlier, QString* error) {
    for (const Item& item : items) {
        if (item.relative == QLatin1String("chunks") ||
            item.relative.startsWith(QLatin1String("chunks/"))) {
            *error = QStringLiteral("%1: a depot keeps its chunks in chunks/ below the web root; "
                                    "rename the game's chunks, or publish without a depot")
                         .arg(item.relative);
            return false;
        }
    }
    std::vector<DepotFile> files(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        files[i].source = items[i].source;
        files[i].rawSize = items[i].rawSize;
        files[i].sha256 = *update::ParseDigestHex(items[i].sha256.toLatin1());
        if (const auto found = earlier.find(items[i].path); found != earlier.end())
            files[i].earlier = found->second;
    }
    DepotWriter writer(layout.chunkStore(), options.zstdLevel);
    if (!writer.Write(files, error))
        return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].chunkList = files[i].list ? update::DigestHex(*files[i].list) : QString();
        items[i].patchFrom =
            files[i].patchFrom ? update::DigestHex(*files[i].patchFrom) : QString();
        items[i].patchList =
            files[i].patchList ? update::DigestHex(*files[i].patchList) : QString();
    }
    // Relative, like the web root's own link, so the releases can move together.
    const QString link = QDir(layout.partial()).filePath(QStringLiteral("chunks"));
    if (!platform::MakeFolderLink(link, QStringLiteral("../chunks"))) {
        *error = QStringLiteral("cannot link %1 to the chunk store").arg(link);
        return false;
    }
    const DepotStats& stats = writer.stats();
    if (options.note)
        options.note(
            QStringLiteral("depot: %1 chunks, %2 different, %3 new (%4 bytes stored), %5 patches")
                .arg(stats.chunks)
                .arg(stats.distinct)
                .arg(stats.written)
                .arg(stats.storedBytes)
                .arg(stats.patches));
    return true;
}

bool WriteManifest(const QString& path, const QByteArray& xml, QString* error) {
    return platform::SaveFile(path, {xml}, error);
}

} // namespace

bool Publish(const Options& options, QString* error) {
    QString game;
    QString launcher;
    if (!ResolveInputs(options, &game, &launcher, error))
        return false;
    auto note = [&](const QString& text) {
        if (options.note)
            options.note(text);
    };
    ReleaseLayout layout(options.webRoot);
    if (Inside(game, layout.webRoot()) || game == layout.webRoot()) {
        *error = QStringLiteral("the game directory %1 lies inside the web root %2")
                     .arg(options.gameDir, options.webRoot);
        return false;
    }
    if (!layout.Begin(error, note))
        return false;
    // A failed publish leaves nothing behind; a killed one is cleared by the next.
    struct Cleanup {
        const ReleaseLayout& layout;
        ~Cleanup() {
            if (!layout.partial().isEmpty())
                platform::RemoveTree(layout.partial());
        }
    } cleanup{layout};
    const QDir next(layout.partial());
    const QString current = layout.current();
    std::uint64_t previousRelease = 0;
    // None on a first publish (not a files.xml in the current directory).
    const QString currentManifest =
        current.isEmpty() ? QString() : QDir(current).filePath(QStringLiteral("files.xml"));
    const auto previous = Previous(currentManifest, &previousRelease);

    std::vector<Item> items;
    if (!Scan(game, options, layout, launcher, &items, error))
        return false;

    // Timestamps: unchanged files keep theirs; the others get one newer than any before.
    double newest = 0.0;
    for (const auto& [path, f] : previous)
        newest = std::max(newest, f.timestamp);
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const double fresh = std::max(now, std::nextafter(newest, INFINITY));
    if (!HashAndCompress(items, previous, current, next, fresh, options, error))
        return false;
    if (options.depot && !WriteDepot(items, layout, options,
                                     EarlierChunks(currentManifest, layout.chunkStore()), error))
        return false;

    QByteArray xml = ManifestHead(options, previousRelease);
    if (!launcher.isEmpty() && !SelfEntry(options, game, launcher, next, &xml, error))
        return false;
    xml += GameEntries(items) + "</files>\r\n";
    if (!CarryServerFiles(current, layout.partial(), error) ||
        !WriteManifest(next.filePath(QStringLiteral("files.xml")), xml, error))
        return false;
    if (options.beforeSwitch && !options.beforeSwitch(layout.partial(), error))
        return false;
    if (!WriteManifestDeltas(layout.partial(), layout.manifestStore(), error))
        return false;
    return layout.Commit(error, note);
}

} // namespace publish
