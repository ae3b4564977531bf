#pragma once

#include <QString>

#include <cstddef>

namespace update {

// The speed line for a rate in bytes per second (decimal kilo and mega).
QString SpeedText(double bytesPerSecond);

// libcurl callbacks of the manifest transfer; `user` is the TDownloaderThread.
std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* user);
std::size_t ManifestWriteCallback(char* data, std::size_t size, std::size_t count, void* user);

} // namespace update
