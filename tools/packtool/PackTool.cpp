#include "PackTool.h"

#include "platform/ImageOps.h"
#include "platform/ResourceArchive.h"
#include "platform/ResourceArchiveWriter.h"
#include "skin/AnimationStrip.h"
#include "skin/PngPackFormat.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>

#include <map>

namespace packtool {

namespace {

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

bool WriteAtomically(const QString& path, const QByteArray& data, QString* error) {
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}

QByteArray EncodePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

int Pack(const QString& out, const QStringList& items, const QString& launcher, QString* error) {
    if (items.isEmpty())
        return Fail(error, QStringLiteral("a pack needs at least one image (ID=PNG)"));
    std::vector<std::pair<std::int32_t, QByteArray>> images;
    std::map<std::int32_t, QString> seen;
    for (const QString& item : items) {
        const auto eq = item.indexOf(QLatin1Char('='));
        bool isNumber = false;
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
        if (!ReadPng(item.mid(eq + 1), &bytes, &image, error))
            return 1;
        images.emplace_back(id, bytes);
    }
    const QByteArray pack = skin::BuildPack(images);
    if (launcher.isEmpty())
        return WriteAtomically(out, pack, error) ? 0 : 1;

    platform::ResourceArchiveWriter writer;
    if (!platform::ResourceArchive::open(launcher))
        return Fail(error, QStringLiteral("%1 is not a launcher executable").arg(launcher));
    if (!writer.loadExisting(launcher, error))
        return 1;
    writer.set(platform::ResourceType::RawData, platform::kImagePackResourceId, pack);
    return writer.writeTo(launcher, out.isEmpty() ? launcher : out, error) ? 0 : 1;
}

int List(const QString& file, QString* output, QString* error) {
    QByteArray resource;
    if (const auto archive = platform::ResourceArchive::open(file)) {
        const auto* entry =
            archive->find(platform::ResourceType::RawData, platform::kImagePackResourceId);
        const auto data = entry ? archive->load(*entry) : std::nullopt;
        if (!data)
            return Fail(error, QStringLiteral("%1 holds no image pack").arg(file));
        resource = *data;
    } else {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return Fail(error, QStringLiteral("cannot read %1: %2").arg(file, in.errorString()));
        resource = in.readAll();
    }
    skin::PackError why{};
    const auto pack = skin::ReadPack(resource, &why);
    if (!pack)
        return Fail(error, QStringLiteral("%1 is not a valid image pack (%2)")
                               .arg(file, why == skin::PackError::DigestMismatch
                                              ? QStringLiteral("digest mismatch")
                                              : QStringLiteral("no index table")));
    // Sizes follow from the offsets: each image runs to the next one or to the table.
    std::vector<std::int32_t> ends;
    for (const auto& e : pack->index)
        ends.push_back(e.offset);
    const auto tableStart = static_cast<std::int32_t>(
        pack->body.size() - 12 * static_cast<qsizetype>(pack->index.size()));
    output->clear();
    for (auto it = pack->index.rbegin(); it != pack->index.rend(); ++it) {
        std::int32_t end = tableStart;
        for (std::int32_t o : ends)
            if (o > it->offset && o < end)
                end = o;
        *output += QStringLiteral("%1\t%2\n").arg(it->id).arg(end - it->offset);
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
    return WriteAtomically(out, EncodePng(skin::EncodeStrip(frames)), error) ? 0 : 1;
}

int Split(const QString& stripPath, int count, const QString& prefix, QString* error) {
    QByteArray bytes;
    QImage strip;
    if (!ReadPng(stripPath, &bytes, &strip, error))
        return 1;
    if (count <= 0 || strip.height() % count != 0)
        return Fail(error, QStringLiteral("a %1-pixel-high strip cannot hold %2 frames")
                               .arg(strip.height())
                               .arg(count));
    const auto frames = skin::DecodeStrip(strip, strip.width(), strip.height() / count, count);
    for (int i = 0; i < count; ++i) {
        const QString path = prefix + QStringLiteral("%1.png").arg(i, 3, 10, QLatin1Char('0'));
        if (!WriteAtomically(path, EncodePng(frames[static_cast<std::size_t>(i)]), error))
            return 1;
    }
    return 0;
}

} // namespace packtool
