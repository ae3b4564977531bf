#pragma once

#include <QByteArray>

namespace update {

// One bzip2 stream of `source`.
QByteArray CompressBz2(const QByteArray& source, int blockSize100k, int verbosity, int workFactor);

} // namespace update
