/*
 * Edits the resources of a program file and writes the result as a new file. LoadExisting fills
 * the item list from the archive already there, Set and Remove change the list, and WriteTo joins
 * the bare program with a freshly built archive. Items stay in memory until then, so the source
 * file is not touched by edits. Build must produce the layout that ResourceArchive reads.
 */
#include "platform/ResourceArchiveWriter.h"

#include "ByteOrder.h"
#include "platform/CertificateTable.h"
#include "platform/ResourceArchive.h"
#include "platform/SaveFile.h"

#include <QFile>

#include <algorithm>

namespace platform {

using detail::WriteLe;
namespace layout = archive_layout;

bool ResourceArchiveWriter::LoadExisting(const QString& path, QString* error) {
    items_.clear();
    if (!QFile::exists(path)) {
        if (error)
            *error = QStringLiteral("no such file: %1").arg(path);
        return false;
    }
    const auto archive = ResourceArchive::Open(path);
    // A file in which no sound archive is found is a valid start with an empty list, not an error.
    if (!archive)
        return true;
    for (const auto& entry : archive->entries()) {
        auto data = archive->Load(entry);
        // One unreadable resource fails the whole load, since writing the list back without it
        // would drop it silently. The items read before it stay in the list.
        if (!data) {
            if (error)
                *error =
                    QStringLiteral("damaged resource %1 in %2").arg(entry.key.ToString(), path);
            return false;
        }
        items_.push_back({entry.type, entry.key, *data});
    }
    return true;
}

void ResourceArchiveWriter::Set(ResourceType type, const ResourceKey& key, const QByteArray& data) {
    for (auto& item : items_) {
        // Matches ignores case in names, so a replaced item keeps its place and the spelling of
        // its first key.
        if (item.type == type && item.key.Matches(key)) {
            item.data = data;
            return;
        }
    }
    items_.push_back({type, key, data});
}

bool ResourceArchiveWriter::Remove(ResourceType type, const ResourceKey& key) {
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& item) {
        return item.type == type && item.key.Matches(key);
    });
    if (it == items_.end())
        return false;
    items_.erase(it);
    return true;
}

QByteArray ResourceArchiveWriter::Build(std::uint64_t archiveStart) const {
    QByteArray data;
    QByteArray dir;
    for (const auto& item : items_) {
        // Zeroing the entry gives the bytes not written below a fixed value, so equal items give
        // equal archives.
        char fixed[layout::kDirectoryEntrySize] = {};
        WriteLe<std::uint16_t>(fixed, static_cast<std::uint16_t>(item.type));
        QByteArray name;
        if (item.key.isId()) {
            fixed[2] = 0;
            WriteLe<std::uint32_t>(fixed + 4, static_cast<std::uint32_t>(item.key.id()));
        } else {
            name = item.key.name().toUtf8().left(layout::kMaxNameBytes);
            fixed[2] = 1;
            WriteLe<std::uint32_t>(fixed + 4, static_cast<std::uint32_t>(name.size()));
        }
        // The offset is the data size before this item is appended: items of 10 and 5 bytes get
        // offsets 0 and 10.
        WriteLe<std::uint64_t>(fixed + 8, static_cast<std::uint64_t>(data.size()));
        WriteLe<std::uint64_t>(fixed + 16, static_cast<std::uint64_t>(item.data.size()));
        WriteLe<std::uint64_t>(fixed + 24,
                               layout::Checksum(item.data.constData(), item.data.size()));
        dir.append(fixed, sizeof fixed);
        dir.append(name);
        data.append(item.data);
    }
    char trailer[layout::kTrailerSize] = {};
    std::copy(std::begin(layout::kMagic), std::end(layout::kMagic), trailer);
    // This must be the exact number of bytes that will precede the archive, or the reader's sum
    // check rejects it.
    WriteLe<std::uint64_t>(trailer + 8, archiveStart);
    WriteLe<std::uint64_t>(trailer + 16, static_cast<std::uint64_t>(data.size()));
    WriteLe<std::uint64_t>(trailer + 24, static_cast<std::uint64_t>(dir.size()));
    WriteLe<std::uint64_t>(trailer + 32, layout::Checksum(dir.constData(), dir.size()));
    return data + dir + QByteArray(trailer, sizeof trailer);
}

bool ResourceArchiveWriter::WriteTo(const QString& programPath, const QString& outPath,
                                    QString* error) const {
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    QFile in(programPath);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(programPath, in.errorString()));
    const auto existing = ResourceArchive::Open(programPath);
    const auto table = FindCertificateTable(in);
    // The program ends where the old archive starts, or else where the table starts. With an
    // archive at 1000 and a table at 1208, 1000 bytes are kept, so the old archive, padding and
    // table all go.
    const qint64 programSize = existing ? static_cast<qint64>(existing->archiveStart())
                               : table  ? static_cast<qint64>(table->offset)
                                        : in.size();
    // The search for the table used the same QFile and may have moved its position.
    if (!in.seek(0))
        return fail(QStringLiteral("cannot read %1").arg(programPath));
    QByteArray program = in.read(programSize);
    if (program.size() != programSize)
        return fail(QStringLiteral("cannot read %1").arg(programPath));
    // A changed archive voids a signature: the program goes out unsigned, without the table and
    // without a directory entry naming it, ready to be signed again.
    if (table && table->directoryEntry + 8 <= static_cast<std::uint64_t>(program.size()))
        std::fill_n(program.data() + table->directoryEntry, 8, '\0');
    // The permissions are passed on to the save, so that the new file can keep the program's
    // execute bits.
    const auto permissions = in.permissions();
    in.close();

    // The program is taken without its old archive, so its size is where the new one begins.
    const QByteArray archive = Build(static_cast<std::uint64_t>(program.size()));
    return SaveFile(outPath, {program, archive}, error, permissions);
}

} // namespace platform
