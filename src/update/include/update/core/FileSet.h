#pragma once

#include "update/core/File.h"

#include <utility>
#include <vector>

namespace update {

// The manifest's entries ordered by CompareFilePaths, one per path: of entries whose paths
// compare equal, the first given is kept. Stored flat, in one sorted vector.
class FileSet {
public:
    using value_type = File;
    using const_iterator = std::vector<File>::const_iterator;
    using iterator = const_iterator;

    FileSet() = default;
    // The entries in any order; sorted once (already sorted input costs one pass).
    explicit FileSet(std::vector<File> entries) { assign(std::move(entries)); }

    void assign(std::vector<File> entries);
    // Inserts unless an entry with an equal path is there; returns it and whether it was new.
    std::pair<const_iterator, bool> insert(File file);
    const_iterator find(const File& key) const;

    const_iterator begin() const { return files_.begin(); }
    const_iterator end() const { return files_.end(); }
    std::size_t size() const { return files_.size(); }
    bool empty() const { return files_.empty(); }
    void clear() { files_.clear(); }

private:
    std::vector<File> files_;
};

} // namespace update
