#pragma once

#include <QString>

#include <set>

namespace update {

// The directories a run made for its files, in the manifest's form ("\" separators). A file
// directly in one of them cannot have been there before: nothing needs looking up or removing
// for it.
class CreatedDirectories {
public:
    void Clear() { directories_.clear(); }
    void Add(const QString& directory) { directories_.insert(directory); }
    // Whether the directory of `path` (manifest form) is one of them.
    bool HoldsFileOf(const QString& path) const;

private:
    std::set<QString> directories_;
};

} // namespace update
