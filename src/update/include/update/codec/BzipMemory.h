#pragma once

#include <bzlib.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace update {

// Memory for one bzip2 decoder after another: the blocks a stream's decoder frees are kept
// and handed to the next stream's decoder. A decoder asks for its state and a table of up to
// 3.6 MB per stream; fresh pages for each of many small streams cost more than decoding them.
class BzipMemory {
public:
    BzipMemory() = default;
    ~BzipMemory();
    BzipMemory(const BzipMemory&) = delete;
    BzipMemory& operator=(const BzipMemory&) = delete;

    // Makes `strm` (before BZ2_bzDecompressInit) allocate through this.
    void Attach(bz_stream& strm);
    // Frees the blocks kept for a next stream: there will be none.
    void ReleaseSpare();

private:
    static void* Allocate(void* self, int items, int size);
    static void Release(void* self, void* block);

    std::vector<std::pair<void*, std::size_t>> live_;
    std::vector<std::pair<void*, std::size_t>> spare_;
};

} // namespace update
