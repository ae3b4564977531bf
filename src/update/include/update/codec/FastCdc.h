#pragma once

#include "update/core/ChunkSizes.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class QIODevice;

namespace update {

// Content-defined chunking (FastCDC with normalized chunking): a cut falls where a gear hash of
// the bytes just before it has its top bits clear, so an edit moves only the cuts near it and
// the chunks before and after it keep their names. Cut points depend on nothing but the bytes
// and these sizes: the publisher and every launcher cut the same content the same way.
class FastCdc {
public:
    explicit FastCdc(ChunkSizes sizes);

    // The length of the chunk that starts at `data`. `size` is what is left of the content;
    // passing at least `maximum` bytes (or all that is left) gives the same cut every time.
    std::size_t NextCut(const unsigned char* data, std::size_t size) const;

    // The lengths of the chunks of `content`, in order (none for empty content).
    std::vector<std::uint32_t> Cut(QByteArrayView content) const;

    // Reads `in` to its end through a buffer of twice the maximum and hands every chunk to
    // `chunk` (its bytes stay valid during the call). False when reading fails or `chunk` does.
    bool CutStream(QIODevice& in,
                   const std::function<bool(const unsigned char*, std::size_t)>& chunk) const;

    const ChunkSizes& sizes() const { return sizes_; }

private:
    ChunkSizes sizes_;
    std::uint64_t maskSmall_; // more bits: cuts before the average are rarer
    std::uint64_t maskLarge_; // fewer bits: cuts after it come sooner
};

} // namespace update
