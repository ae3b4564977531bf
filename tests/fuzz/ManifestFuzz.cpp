// Feeds arbitrary bytes to the manifest parser: every input must end in a parsed manifest, a
// reported rejection or the parser's own exception.
#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "update/manifest/ManifestParser.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool silenced = [] {
        platform::SetMessageSink([](const platform::MessageRecord&) {});
        return true;
    }();
    (void)silenced;
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    buffer.open(QIODevice::ReadOnly);
    update::FileSet set;
    update::File self;
    try {
        if (update::ParseManifest(buffer, set, self)) {
            for (const auto& file : set)
                if (file.path.size() >= 8192)
                    __builtin_trap(); // the conversion buffer's limit must hold
        }
    } catch (const platform::Exception&) {
        // "Invalid hash: ", a bad timestamp: reported by the caller.
    }
    return 0;
}
