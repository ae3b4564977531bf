#pragma once

#include "platform/ResourceTypes.h"
#include "skin/PngPackFormat.h"

#include <QImage>

#include <optional>
#include <utility>

namespace skin {

// The image pack: the scrambled resource (raw data id 1) holding the window background and
// the language-dependent button pictures. A missing or damaged pack ends the process with
// exit code 1.
class TPngPack {
public:
    explicit TPngPack(const std::optional<platform::ResourceKey>& name = std::nullopt);

    // Loads the pack resource `name` of the executable; nothing for no name. A further call
    // loads anew.
    void LoadFromResource(const std::optional<platform::ResourceKey>& name);
    // Loads from the resource's bytes (the same checks and the same exit on failure).
    void LoadFromBytes(const QByteArray& resource);

    // Takes contents already read and checked (ReadPack).
    void SetContents(PackContents contents) { pack_ = std::move(contents); }

    // Decodes the image with `id` (the entry nearest the table's end wins). Throws
    // platform::Exception "No such image!" for an unknown id, or the decoder's error.
    void GetImage(std::int32_t id, QImage& image) const;

    const std::vector<TEntry>& index() const { return pack_.index; }

private:
    PackContents pack_;
};

} // namespace skin
