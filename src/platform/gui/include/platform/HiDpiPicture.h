#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

// Pictures drawn at twice the size of a skin's pictures, for screens with a device pixel ratio
// above 1. Each names the picture it was drawn for by a digest of that picture's pixels, so a
// skin whose pictures were replaced (and whose 2× pictures were not) falls back to upscaling.
namespace platform {

// The text key of a 2× PNG that holds the digest of its 1× picture.
inline const QString kHiDpiSourceKey = QStringLiteral("Source");

// A digest of a picture's size and straight-alpha pixels (hex SHA-256): the same for any PNG
// encoding of the same pixels.
QString PictureDigest(const QImage& picture);

// Whether `hiDpi` is `base` drawn at twice its size: exactly 2× as wide and high, and naming
// `base`'s digest.
bool IsHiDpiVersionOf(const QImage& hiDpi, const QImage& base);

// The picture resource `name` + "@2x" when it is the 2× version of `base`; null otherwise.
QImage LoadHiDpiPicture(const QString& name, const QImage& base);

// A 2× picture loaded (by LoadHiDpiPicture, then `prepare` when given) the first time it is asked
// for: only a device pixel ratio above 1 draws it, and a 1× screen should pay neither its
// decoding nor its memory (7.7 MB for the window picture). Copies share the one load; GUI thread
// only.
class LazyHiDpiPicture {
public:
    LazyHiDpiPicture() = default;
    LazyHiDpiPicture(const QString& name, const QImage& base,
                     std::function<QImage(const QImage&)> prepare = {});

    // The picture, loaded now if it has not been; null when there is none for `base`.
    const QImage& get() const;
    // Whether get() has loaded it (or there is nothing to load).
    bool loaded() const { return !state_ || state_->loaded; }

private:
    struct State {
        QString name;
        QImage base;
        std::function<QImage(const QImage&)> prepare;
        bool loaded = false;
        QImage picture;
    };
    std::shared_ptr<State> state_;
};

} // namespace platform
