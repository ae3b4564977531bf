#pragma once

#include <QString>

#include <string>

namespace platform {

// `path` as the wide-character calls take it: "/" turned into "\", made absolute against the
// current folder and given the "\\?\" prefix (or "\\?\UNC\" for a share), so no part of a game's
// tree runs into MAX_PATH. The prefix also turns off the system's rewriting of names: a path
// keeps any trailing dot or space it has and a device name is a file name, which is why the
// launcher refuses such names in a manifest before it touches any file.
std::wstring LongPath(const QString& path);

} // namespace platform
