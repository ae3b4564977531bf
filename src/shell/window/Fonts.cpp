/*
 * Registers the fonts stored in the module with Qt and splits font entries of the form
 * "resource|face". Registration has no error result for its caller: any failing step shows a
 * message and does not return.
 */
#include "shell/window/Fonts.h"

#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "platform/ModuleResources.h"
#include "platform/StringTable.h"

#include <QFontDatabase>

namespace shell {

namespace {
[[noreturn]] void Fail(const QString& step) {
    platform::ShowMessage(QStringLiteral("Failure"), step, platform::MessageIcon::Error);
    platform::ExitProcess(1);
}
} // namespace

void RegisterFontResource(const QString& name) {
    if (name.isEmpty())
        Fail(QStringLiteral("FindResource"));
    platform::ResourceFailure failure{};
    const auto data = platform::LoadModuleResource(platform::ResourceType::RawData, name, &failure);
    if (!data)
        Fail(failure == platform::ResourceFailure::NotFound ? QStringLiteral("FindResource")
                                                            : QStringLiteral("LoadResource"));
    if (QFontDatabase::addApplicationFontFromData(*data) < 0)
        Fail(QStringLiteral("AddFontMemResourceEx"));
}

void RegisterFonts() {
    // Once per executable: the window's start registers them as early as it can.
    static std::uint64_t registered = ~std::uint64_t(0);
    const std::uint64_t generation = platform::ModuleResourcesGeneration();
    // Both windows call this while they are created; the second call stops here unless the
    // generation has changed.
    if (registered == generation)
        return;
    // Entries are read at ids 0, 100, 200 and so on, and the first empty string ends the scan, so
    // a gap would hide the entries after it.
    for (int id = 0;; id += 100) {
        const QString entry = platform::LoadString(id);
        if (entry.isEmpty())
            break;
        RegisterFontResource(entry.section(QLatin1Char('|'), 0, 0));
    }
    registered = generation;
}

QString FaceName(const QString& fontEntry) {
    // "a|B" gives "B"; an entry without a bar is itself the face name.
    const auto bar = fontEntry.indexOf(QLatin1Char('|'));
    return bar < 0 ? fontEntry : fontEntry.mid(bar + 1);
}

} // namespace shell
