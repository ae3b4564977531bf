#pragma once

#include "skin/PngPackFormat.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace shell {

// The window's first pictures, decoded on a thread of their own while Qt connects to the display
// and builds the window: the skin from the image pack (and its premultiplied copy), the pack's
// pictures of the first language and the pictures stored with the form. Whatever the thread could
// not load is left to the window, which then loads it as before and reports what fails.
struct StartSkin {
    skin::PackContents pack;
    QImage picture;
    QImage premultiplied;
};

// Starts the thread, with the pack pictures to decode besides the skin; at the start, before the
// application object (again only after EndStartPictures).
void BeginStartPictures(const std::vector<std::int32_t>& packIds);
// The skin, waiting for it while it is decoded; nothing when it was not decoded ahead (no
// BeginStartPictures, a damaged pack, resources reset since).
std::optional<StartSkin> StartPictureOfSkin();
// The pack picture `id`, on the same terms.
std::optional<QImage> StartPackPicture(std::int32_t id);
// The picture resource `name`, on the same terms.
std::optional<QImage> StartPicture(const QString& name);
// Waits for the thread and drops what was not asked for: the window is built, and what it asks
// for later it loads itself.
void EndStartPictures();

} // namespace shell
