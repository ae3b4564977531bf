/*
 * Pairs a skin picture with a double-size one by hashing the skin picture's pixels and comparing
 * the digest with the text stored in the larger PNG. LazyHiDpiPicture puts off that lookup until
 * get() is first called and keeps the outcome in a state its copies share.
 */
#include "platform/HiDpiPicture.h"

#include "platform/ModuleResources.h"
#include "platform/Png.h"

#include <QCryptographicHash>

namespace platform {

QString PictureDigest(const QImage& picture) {
    // One common pixel format makes an RGB32 and an ARGB32 copy of the same opaque picture hash
    // alike.
    const QImage pixels = picture.convertToFormat(QImage::Format_ARGB32);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The size goes in first because 2x3 and 3x2 pictures can hold the same pixel bytes.
    const QByteArray size =
        QByteArray::number(pixels.width()) + 'x' + QByteArray::number(pixels.height()) + '\n';
    hash.addData(size);
    for (int y = 0; y < pixels.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(pixels.constScanLine(y)),
                                    static_cast<qsizetype>(pixels.width()) * 4));
    return QString::fromLatin1(hash.result().toHex());
}

bool IsHiDpiVersionOf(const QImage& hiDpi, const QImage& base) {
    return !hiDpi.isNull() && !base.isNull() && hiDpi.size() == base.size() * 2 &&
           hiDpi.text(kHiDpiSourceKey) == PictureDigest(base);
}

QImage LoadHiDpiPicture(const QString& name, const QImage& base) {
    const auto data = LoadModuleResource(ResourceType::Picture, name + QStringLiteral("@2x"));
    if (!data || base.isNull())
        return {};
    const QImage hiDpi = DecodePng(*data);
    if (IsHiDpiVersionOf(hiDpi, base))
        return hiDpi;
    qInfo("launcher: the 2x picture %s was not drawn for this skin's; the 1x one is scaled",
          qPrintable(name));
    return {};
}

LazyHiDpiPicture::LazyHiDpiPicture(const QString& name, const QImage& base,
                                   std::function<QImage(const QImage&)> prepare)
    : state_(std::make_shared<State>(State{name, base, std::move(prepare), false, QImage()})) {}

const QImage& LazyHiDpiPicture::get() const {
    static const QImage none;
    if (!state_)
        return none;
    if (!state_->loaded) {
        // Set before loading, so a missing or rejected picture is looked up, and logged, just
        // once.
        state_->loaded = true;
        state_->picture = LoadHiDpiPicture(state_->name, state_->base);
        if (state_->prepare && !state_->picture.isNull())
            state_->picture = state_->prepare(state_->picture);
        state_->base = QImage(); // the caller keeps its own
    }
    return state_->picture;
}

} // namespace platform
