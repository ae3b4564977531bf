#pragma once

#include <QByteArray>

namespace update {

// The bytes of the serving entry that mean "the server is a static host": no download.php,
// every file by a GET of its own.
inline constexpr char kStaticHostMode[] = "static-host";

// Whether Setforge marked the launcher's server as a static host. An entry the launcher does
// not understand (a newer Setforge's) keeps the default, batches, and says so in the run log.
bool LauncherServesStatically();

} // namespace update
