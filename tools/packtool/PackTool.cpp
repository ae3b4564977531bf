/*
 * Builds, lists and unpacks image packs, and joins animation frames into one picture or splits
 * them again. A pack is either a loose file or a resource inside a launcher; LoadPackResource
 * hides the difference and PackImages then cuts the PNG files out of it. Pack stores PNG files
 * byte for byte as they were read, while Strip and Split encode new ones. The public functions
 * return 0, or 1 with the reason in *error.
 */
#include "PackTool.h"

#include "platform/ImageOps.h"
#include "platform/ResourceArchive.h"
#include "platform/ResourceArchiveWriter.h"
#include "platform/SaveFile.h"
#include "skin/AnimationStrip.h"
#include "skin/PngPackFormat.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace packtool {

namespace {

// Stores the message and yields the exit code, so that a caller can report and leave in one
// statement.
int Fail(QString* error, const QString& message) {
    *error = message;
    return 1;
}

// Reads a PNG file and checks that it is 8-bit truecolour.
bool ReadPng(const QString& path, QByteArray* bytes, QImage* image, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    // The buffer only reads the caller's array, so *bytes keeps the file exactly as it was on
    // disk; Pack stores these bytes and uses the decoded image just for checks.
    QBuffer buffer(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    if (!reader.read(image)) {
        *error = QStringLiteral("%1 is not a PNG image: %2").arg(path, reader.errorString());
        return false;
    }
    if (!platform::IsTruecolour8(*image)) {
        *error = QStringLiteral("%1 is not an 8-bit truecolour PNG (RGB or RGBA)").arg(path);
        return false;
    }
    return true;
}

// Loose packs, extracted images, strips and split frames are all written through here; only a
// launcher goes another way.
bool WriteAtomically(const QString& path, const QByteArray& data, QString* error) {
    return platform::SaveFile(path, {data}, error);
}

QByteArray EncodePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The picture sizes the launcher's window takes for an id (the default skin's sizes); empty
// for ids it never asks for.
std::vector<QSize> ExpectedSizes(std::int32_t id, QString* what) {
    if (id == -1) {
        *what = QStringLiteral("the window background");
        return {QSize(800, 600)};
    }
    // Ids from 100 up are measured like the id 100 lower: 153 is checked as 53, the Start button.
    const std::int32_t local = id >= 100 ? id - 100 : id;
    if (local >= 50 && local <= 52) {
        *what = QStringLiteral("the full-check button");
        return {QSize(63, 74)};
    }
    if (local >= 53 && local <= 55) {
        *what = QStringLiteral("the Start button");
        // Either a single picture or a strip of 60 frames, 60 * 40 = 2400 pixels high. The strip
        // has to stay last, because CheckSize puts its remark about strips behind the last size.
        return {QSize(201, 40), QSize(201, 2400)};
    }
    return {};
}

QString SizeText(const QSize& size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// An id without expected sizes passes with a picture of any size.
bool CheckSize(std::int32_t id, const QString& path, const QImage& image, QString* error) {
    QString what;
    const auto sizes = ExpectedSizes(id, &what);
    if (sizes.empty() || std::find(sizes.begin(), sizes.end(), image.size()) != sizes.end())
        return true;
    QStringList expected;
    for (const QSize& size : sizes)
        expected << SizeText(size);
    *error = QStringLiteral("image %1 (%2) is %3; %4 takes %5")
                 .arg(id)
                 .arg(path, SizeText(image.size()), what,
                      expected.join(QStringLiteral(" or ")) +
                          (sizes.size() > 1 ? QStringLiteral(" (an animation strip of 60 frames)")
                                            : QString()));
    return false;
}

// The step through uint8_t matters where char is signed: 0x89 would otherwise widen to 0xFFFFFF89.
// The bytes 00 00 01 02 give 258. The caller must make sure that four bytes can be read.
std::uint32_t BigEndian32(const char* p) {
    return (std::uint32_t(std::uint8_t(p[0])) << 24) | (std::uint32_t(std::uint8_t(p[1])) << 16) |
           (std::uint32_t(std::uint8_t(p[2])) << 8) | std::uint32_t(std::uint8_t(p[3]));
}

// The bytes of the PNG file at `offset` of a pack body: its chunks up to and with IEND.
std::optional<QByteArray> PngAt(const QByteArray& body, std::int32_t offset) {
    static const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);
    // mid() gives a short or empty array near or past the end, so an offset outside the body fails
    // the comparison instead of reading beyond it.
    if (offset < 0 || body.mid(offset, 8) != kSignature)
        return std::nullopt;
    qsizetype at = offset + 8;
    // A chunk is a 4-byte length, a 4-byte type, its data and a 4-byte checksum, so 12 bytes come
    // on top of the data. Asking for those 12 first keeps the two reads below inside the body.
    while (at + 12 <= body.size()) {
        const std::uint32_t length = BigEndian32(body.constData() + at);
        const QByteArray type = body.mid(at + 4, 4);
        // The length is compared with what is left rather than added to the position, so a huge
        // value cannot overflow. With 100 bytes left, a chunk may hold at most 88 bytes of data.
        if (length > static_cast<std::uint32_t>(body.size() - at - 12))
            return std::nullopt;
        at += 12 + static_cast<qsizetype>(length);
        if (type == "IEND")
            return body.mid(offset, at - offset);
    }
    // The body ended before an IEND chunk, so the picture is incomplete.
    return std::nullopt;
}

// The pack resource of a loose pack file or of a launcher.
bool LoadPackResource(const QString& file, QByteArray* resource, bool* hasPack, QString* error) {
    *hasPack = true;
    // *hasPack becomes false in one case only: the file opens as a resource archive but yields no
    // pack. A missing or unreadable file leaves it true. Pack depends on this to tell a launcher
    // that has no pack yet from a real failure.
    if (const auto archive = platform::ResourceArchive::Open(file)) {
        const auto* entry =
            archive->Find(platform::ResourceType::RawData, platform::kImagePackResourceId);
        const auto data = entry ? archive->Load(*entry) : std::nullopt;
        if (!data) {
            *hasPack = false;
            *error = QStringLiteral("%1 holds no image pack").arg(file);
            return false;
        }
        *resource = *data;
        return true;
    }
    // A file that is no resource archive is taken for a loose pack; its content is not looked at
    // until PackImages reads it.
    QFile in(file);
    if (!in.exists()) {
        *error = QStringLiteral("%1: no such file").arg(file);
        return false;
    }
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(file, in.errorString());
        return false;
    }
    *resource = in.readAll();
    return true;
}

// The images a pack resolves ids to (for repeated ids the one lookup finds), in table order.
std::optional<std::vector<std::pair<std::int32_t, QByteArray>>>
PackImages(const QString& file, const QByteArray& resource, QString* error) {
    skin::PackError why{};
    const auto pack = skin::ReadPack(resource, &why);
    if (!pack) {
        *error = QStringLiteral("%1 is not a valid image pack (%2)")
                     .arg(file, why == skin::PackError::DigestMismatch
                                    ? QStringLiteral("digest mismatch")
                                    : QStringLiteral("no index table"));
        return std::nullopt;
    }
    std::vector<std::pair<std::int32_t, QByteArray>> images;
    std::set<std::int32_t> seen;
    for (const skin::TEntry& entry : pack->index) { // from the table's end: lookup order
        // The entry nearest the table's end wins, as in a lookup. Skipping repeats before PngAt
        // also means that a hidden entry with a broken picture does not spoil the pack, while a
        // broken visible one refuses it as a whole.
        if (!seen.insert(entry.id).second)
            continue;
        const auto png = PngAt(pack->body, entry.offset);
        if (!png) {
            *error = QStringLiteral("%1: image %2 is not a whole PNG file").arg(file).arg(entry.id);
            return std::nullopt;
        }
        images.emplace_back(entry.id, *png);
    }
    // Undoes the backward walk. A table with the ids 5, 7, 5 is visited as 5, 7 with the first 5
    // skipped, and comes out as 7, 5.
    std::reverse(images.begin(), images.end());
    return images;
}

} // namespace

// Without a launcher the pack is written to the file named by out, and replace plays no part. With
// one, the pack goes into the launcher, written to out or, if that is empty, over the launcher
// itself. All items are read and checked before anything is written.
int Pack(const QString& out, const QStringList& items, const QString& launcher, bool replace,
         QString* error) {
    if (items.isEmpty())
        return Fail(error, QStringLiteral("a pack needs at least one image (ID=PNG)"));
    std::vector<std::pair<std::int32_t, QByteArray>> images;
    std::map<std::int32_t, QString> seen;
    for (const QString& item : items) {
        const auto eq = item.indexOf(QLatin1Char('='));
        bool isNumber = false;
        // A missing "=" (-1) and one at the very start (0) both leave isNumber false, so one test
        // covers them and an id that is no number. The first "=" splits the item: 53=a=b.png names
        // the file a=b.png.
        const int id = eq > 0 ? item.left(eq).toInt(&isNumber) : 0;
        if (!isNumber)
            return Fail(error, QStringLiteral("expected ID=PNG, got: %1").arg(item));
        if (seen.count(id))
            return Fail(error, QStringLiteral("image id %1 is given twice (%2 and %3)")
                                   .arg(id)
                                   .arg(seen[id], item.mid(eq + 1)));
        seen[id] = item.mid(eq + 1);
        QByteArray bytes;
        QImage image;
        // Whichever check fails has already filled *error, so only the code is returned.
        if (!ReadPng(item.mid(eq + 1), &bytes, &image, error) ||
            !CheckSize(id, item.mid(eq + 1), image, error))
            return 1;
        images.emplace_back(id, bytes);
    }
    if (launcher.isEmpty())
        return WriteAtomically(out, skin::BuildPack(images), error) ? 0 : 1;

    // Checked up front because LoadPackResource would accept any other file as a loose pack.
    if (!platform::ResourceArchive::Open(launcher))
        return Fail(error, QStringLiteral("%1 is not a launcher executable").arg(launcher));
    // With replace the old pack is not read at all: its pictures are dropped, and a damaged one
    // does not stand in the way.
    if (!replace) {
        // The launcher's other pictures stay: the ids given replace theirs, the rest is kept.
        QByteArray resource;
        bool hasPack = false;
        if (LoadPackResource(launcher, &resource, &hasPack, error)) {
            const auto existing = PackImages(launcher, resource, error);
            if (!existing)
                return 1;
            // Kept pictures come first in their old order, then the given ones. A launcher with
            // 50, 53 and 54 that is given 53 and 60 ends up with 50, 54, 53, 60, so no id appears
            // twice.
            std::vector<std::pair<std::int32_t, QByteArray>> merged;
            for (const auto& image : *existing)
                if (!seen.count(image.first))
                    merged.push_back(image);
            merged.insert(merged.end(), images.begin(), images.end());
            images = std::move(merged);
        } else if (hasPack) {
            // The launcher could not be read. Where it merely has no pack, neither branch is taken
            // and the given images become its first one.
            return 1;
        }
    }
    // What the launcher already holds is loaded before the pack is set, so the order of these
    // calls matters.
    platform::ResourceArchiveWriter writer;
    if (!writer.LoadExisting(launcher, error))
        return 1;
    writer.Set(platform::ResourceType::RawData, platform::kImagePackResourceId,
               skin::BuildPack(images));
    return writer.WriteTo(launcher, out.isEmpty() ? launcher : out, error) ? 0 : 1;
}

int List(const QString& file, QString* output, QString* error) {
    QByteArray resource;
    bool hasPack = false;
    if (!LoadPackResource(file, &resource, &hasPack, error))
        return 1;
    const auto images = PackImages(file, resource, error);
    if (!images)
        return 1;
    // Cleared only once the pack has been read, so a failure above leaves the caller's text alone.
    output->clear();
    for (const auto& [id, png] : *images) {
        // Decoded just for its size. PngAt checks how the chunks are laid out, not the pixels, so
        // a picture that does not decode is listed as 0x0.
        QImage image;
        image.loadFromData(png, "PNG");
        *output +=
            QStringLiteral("%1\t%2\t%3\n").arg(id).arg(png.size()).arg(SizeText(image.size()));
    }
    return 0;
}

int Extract(const QString& file, const QString& directory, QString* output, QString* error) {
    QByteArray resource;
    bool hasPack = false;
    if (!LoadPackResource(file, &resource, &hasPack, error))
        return 1;
    const auto images = PackImages(file, resource, error);
    if (!images)
        return 1;
    // Made after the pack has been read, so that a bad pack leaves no new directory behind.
    if (!QDir().mkpath(directory))
        return Fail(error, QStringLiteral("cannot create %1").arg(directory));
    output->clear();
    for (const auto& [id, png] : *images) {
        // PackImages gives each id once, so no picture overwrites another of the same run; the
        // background's id -1 becomes -1.png.
        const QString path = QDir(directory).filePath(QStringLiteral("%1.png").arg(id));
        // Stops at the first failure; files written before it stay, and *output names them.
        if (!WriteAtomically(path, png, error))
            return 1;
        *output += path + QLatin1Char('\n');
    }
    return 0;
}

int Strip(const QString& out, const QStringList& framePaths, QString* error) {
    if (framePaths.isEmpty())
        return Fail(error, QStringLiteral("a strip needs at least one frame"));
    std::vector<QImage> frames;
    for (const QString& path : framePaths) {
        QByteArray bytes;
        QImage image;
        if (!ReadPng(path, &bytes, &image, error))
            return 1;
        // Each frame is measured against the first, which also keeps the pixel loops below inside
        // both pictures.
        if (!frames.empty() && image.size() != frames.front().size())
            return Fail(error, QStringLiteral("%1 is %2x%3, the first frame %4x%5")
                                   .arg(path)
                                   .arg(image.width())
                                   .arg(image.height())
                                   .arg(frames.front().width())
                                   .arg(frames.front().height()));
        frames.push_back(image);
    }
    // The strip carries the first frame's alpha for all frames.
    const QImage first = frames.front().convertToFormat(QImage::Format_ARGB32);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // In this format a frame without an alpha channel counts as fully opaque, so RGB frames
        // and opaque RGBA frames can be mixed.
        const QImage frame = frames[i].convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < first.height(); ++y)
            for (int x = 0; x < first.width(); ++x)
                if (qAlpha(first.pixel(x, y)) != qAlpha(frame.pixel(x, y)))
                    return Fail(error, QStringLiteral("%1 differs from the first frame in "
                                                      "transparency at %2,%3; all frames of a "
                                                      "strip share the first frame's alpha")
                                           .arg(framePaths[static_cast<qsizetype>(i)])
                                           .arg(x)
                                           .arg(y));
    }
    // The strip is made from the frames as they were read; the converted copies served only the
    // comparison.
    return WriteAtomically(out, EncodePng(skin::EncodeStrip(frames)), error) ? 0 : 1;
}

int Split(const QString& stripPath, int count, const QString& prefix, QString* error) {
    QByteArray bytes;
    QImage strip;
    if (!ReadPng(stripPath, &bytes, &strip, error))
        return 1;
    // Testing count first keeps the division from meeting zero. A strip 2400 pixels high splits
    // into 60 frames of 40, but 7 frames are refused because 6 rows would be left over.
    if (count <= 0 || strip.height() % count != 0)
        return Fail(error, QStringLiteral("a %1-pixel-high strip cannot hold %2 frames")
                               .arg(strip.height())
                               .arg(count));
    const auto frames = skin::DecodeStrip(strip, strip.width(), strip.height() / count, count);
    for (int i = 0; i < count; ++i) {
        // Three digits with leading zeros, from 000, keep up to 1000 names in frame order when
        // sorted. The prefix is joined on as it stands, so a directory in it needs its own
        // separator.
        const QString path = prefix + QStringLiteral("%1.png").arg(i, 3, 10, QLatin1Char('0'));
        if (!WriteAtomically(path, EncodePng(frames[static_cast<std::size_t>(i)]), error))
            return 1;
    }
    return 0;
}

} // namespace packtool
