/*
 * Compresses a whole buffer into one bzip2 stream with a single library call.
 */
#include "update/codec/CompressBz2.h"

#include "platform/Assert.h"

#include <bzlib.h>

namespace update {

QByteArray CompressBz2(const QByteArray& source, int blockSize100k, int verbosity, int workFactor) {
    // Data that does not compress grows a little, hence the headroom of 1% and some 600 bytes: a
    // source of 1050 bytes gets 1661.
    QByteArray dest(static_cast<qsizetype>(source.size() * 1.01 + 1) + 600, Qt::Uninitialized);
    auto destLen = static_cast<unsigned>(dest.size());
    const int result = BZ2_bzBuffToBuffCompress(
        dest.data(), &destLen, const_cast<char*>(source.constData()),
        static_cast<unsigned>(source.size()), blockSize100k, verbosity, workFactor);
    LAUNCHER_ASSERT(result == BZ_OK, "Units\\DownloaderThread", 55);
    dest.truncate(destLen);
    return dest;
}

} // namespace update
