/*
 * Turns a files.xml whose root has a depot attribute into chunk sizes and entries with their
 * digests. The body goes through ManifestDocumentText first, so a UTF-16 or Windows-1252 body is
 * read as UTF-8 here too. One bad entry refuses the whole release, with the cause in error, which
 * must not be null.
 */
#include "update/manifest/DepotEntries.h"

#include "update/manifest/DepotLayout.h"
#include "update/manifest/ManifestParser.h"

#include <pugixml.hpp>

#include <cstring>

namespace update {

std::optional<DepotRelease> ReadDepotRelease(const QByteArray& body, QString* error) {
    const QByteArray text = ManifestDocumentText(body);
    pugi::xml_document document;
    if (!document.load_buffer(text.constData(), static_cast<std::size_t>(text.size()))) {
        *error = QStringLiteral("files.xml does not parse");
        return std::nullopt;
    }
    const pugi::xml_node root = document.document_element();
    const pugi::xml_attribute depot = root.attribute("depot");
    if (!depot) {
        // No result with an empty error means a manifest that parsed but is no depot; a refusal
        // has text.
        error->clear();
        return std::nullopt;
    }
    DepotRelease release;
    const auto sizes = ParseDepotAttribute(depot.value());
    if (!sizes) {
        *error = QStringLiteral("unknown depot \"%1\"").arg(QString::fromUtf8(depot.value()));
        return std::nullopt;
    }
    release.sizes = *sizes;
    for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
        // Only a leading self is skipped; one further down is read as an entry and needs sha256
        // and rawsize.
        if (node == root.first_child() && std::strcmp(node.name(), "self") == 0)
            continue;
        DepotEntry entry;
        entry.path = QString::fromUtf8(node.attribute("path").value());
        const auto sha256 = ParseDigestHex(node.attribute("sha256").value());
        bool sizeOk = false;
        // An absent rawsize reads as empty text, which fails the conversion; 0 is accepted.
        entry.rawSize = QByteArray(node.attribute("rawsize").value()).toLongLong(&sizeOk);
        if (!sha256 || !sizeOk || entry.rawSize < 0) {
            *error =
                QStringLiteral("%1: a depot entry needs its sha256 and rawsize").arg(entry.path);
            return std::nullopt;
        }
        entry.sha256 = *sha256;
        // Without a list the file must fit in one chunk: with a maximum of 65536, a rawsize of
        // 65536 passes and 65537 is refused.
        if (const pugi::xml_attribute list = node.attribute("chunks")) {
            entry.chunkList = ParseDigestHex(list.value());
            if (!entry.chunkList) {
                *error = QStringLiteral("%1: unreadable chunks attribute").arg(entry.path);
                return std::nullopt;
            }
        } else if (entry.rawSize > release.sizes.maximum) {
            *error = QStringLiteral("%1: larger than one chunk but without a chunk list")
                         .arg(entry.path);
            return std::nullopt;
        }
        // Needs chunkList settled above: from is refused beside a chunk list and patches without
        // one, so no entry has both.
        if (const pugi::xml_attribute from = node.attribute("from")) {
            entry.patchFrom = ParseDigestHex(from.value());
            if (!entry.patchFrom || entry.chunkList) {
                *error = QStringLiteral("%1: unreadable from attribute").arg(entry.path);
                return std::nullopt;
            }
        }
        if (const pugi::xml_attribute patches = node.attribute("patches")) {
            entry.patchList = ParseDigestHex(patches.value());
            if (!entry.patchList || !entry.chunkList) {
                *error = QStringLiteral("%1: unreadable patches attribute").arg(entry.path);
                return std::nullopt;
            }
        }
        release.entries.push_back(entry);
    }
    return release;
}

} // namespace update
