/*
 * Holds an unpacked picture pack and decodes single images from it by id. Loading ends the process
 * when the resource is absent or ReadPack refuses it, while GetImage reports its failures as
 * exceptions.
 */
#include "skin/PngPack.h"

#include "platform/Exception.h"
#include "platform/Exit.h"
#include "platform/ModuleResources.h"
#include "platform/Png.h"

namespace skin {

TPngPack::TPngPack(const std::optional<platform::ResourceKey>& name) {
    LoadFromResource(name);
}

void TPngPack::LoadFromResource(const std::optional<platform::ResourceKey>& name) {
    if (!name)
        return;
    pack_ = PackContents();
    const auto resource = platform::LoadModuleResource(platform::ResourceType::RawData, *name);
    if (!resource)
        platform::ExitProcess(1);
    LoadFromBytes(*resource);
}

void TPngPack::LoadFromBytes(const QByteArray& resource) {
    pack_ = PackContents();
    auto contents = ReadPack(resource);
    if (!contents)
        platform::ExitProcess(1);
    pack_ = std::move(*contents);
}

void TPngPack::GetImage(std::int32_t id, QImage& image) const {
    // ReadPack lists entries from the table's end, so of two with the same id the later one in the
    // table wins.
    for (const TEntry& entry : pack_.index) {
        if (entry.id != id)
            continue;
        if (entry.offset < 0 || entry.offset >= pack_.body.size())
            throw platform::Exception(QStringLiteral("Invalid image offset %1").arg(entry.offset));
        QString error;
        // Entries hold no length: the decoder gets everything from the offset to the end of the
        // body.
        const QImage decoded =
            platform::DecodePng(QByteArrayView(pack_.body).sliced(entry.offset), &error);
        if (decoded.isNull())
            throw platform::Exception(error);
        image = decoded;
        return;
    }
    throw platform::Exception(QStringLiteral("No such image!"));
}

} // namespace skin
