/*
 * Looks up the mode of the file about to be replaced, giving -1 when the lookup finds none.
 */
#include "update/sink/PartFile.h"

#include "platform/FileOperations.h"

namespace update {

int ReplacedFileMode(const QString& target) {
    const std::optional<platform::FileFacts> facts = platform::LookUpFile(target);
    return facts ? facts->mode : -1;
}

} // namespace update
