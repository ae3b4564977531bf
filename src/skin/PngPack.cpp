#include "skin/PngPack.h"

#include "platform/Exception.h"
#include "platform/Exit.h"
#include "platform/ModuleResources.h"

#include <QBuffer>
#include <QImageReader>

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
    for (const TEntry& entry : pack_.index) {
        if (entry.id != id)
            continue;
        if (entry.offset < 0 || entry.offset >= pack_.body.size())
            throw platform::Exception(QStringLiteral("Invalid image offset %1").arg(entry.offset));
        QByteArray data = QByteArray::fromRawData(pack_.body.constData() + entry.offset,
                                                  pack_.body.size() - entry.offset);
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        QImage decoded;
        if (!reader.read(&decoded))
            throw platform::Exception(reader.errorString());
        image = decoded;
        return;
    }
    throw platform::Exception(QStringLiteral("No such image!"));
}

} // namespace skin
