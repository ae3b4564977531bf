#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <exception>

namespace update {

class RunContext;

// The body of files.xml as it arrives, bounded by the run's manifest limit.
struct ManifestDownload {
    RunContext& run;
    QByteArray body;
    bool tooLarge = false; // the answer passed the limit and was refused
    // What a callback threw; rethrown once curl has returned.
    std::exception_ptr error;
    // The answer came compressed: its Content-Length counts fewer bytes than arrive decoded.
    bool encoded = false;
};

// The speed line for a rate in bytes per second (decimal kilo and mega).
QString SpeedText(double bytesPerSecond);

// libcurl callbacks of the manifest transfer; `user` is the ManifestDownload.
std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* user);
std::size_t ManifestWriteCallback(char* data, std::size_t size, std::size_t count, void* user);

} // namespace update
