#pragma once

#include <QString>

namespace shell {

// Registers the font held in the raw-data resource `name` for this process. On failure shows
// "Failure" under the failing step ("FindResource", "LoadResource",
// "AddFontMemResourceEx") and ends the process with exit code 1.
void RegisterFontResource(const QString& name);

// Registers the font of every font entry of the string table (ids 0, 100, 200, ... up to the
// first absent one): the part before the first "|" names the resource.
void RegisterFonts();

// The face name of a font entry: the part after its first "|", or the whole entry.
QString FaceName(const QString& fontEntry);

} // namespace shell
