#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// File-system calls by path, each failing with its cause in LastFileError(). Paths use the
// system's separators or "/"; on Windows they are turned into long paths ("\\?\"), so the
// length of a game's tree is no limit.
namespace platform {

struct FileFacts {
    bool regular = false;      // a regular file (a link is looked through)
    std::int64_t size = 0;     // bytes
    std::int64_t modified = 0; // last write, in nanoseconds since 1970
    int mode = -1;             // the permission bits; -1 where the system keeps none (Windows)
};

// What lies at `path`, following links; none when nothing does.
std::optional<FileFacts> LookUpFile(const QString& path);

// Puts `from` in the place of `to` in one step, replacing what was there. On Windows a
// refusal by another process that holds the file for a moment (a virus scanner, an indexer)
// is retried for about two seconds before the call fails.
bool RenameOver(const QString& from, const QString& to);

// Removes the file (or link) at `path`; retried on Windows as RenameOver is.
bool RemoveFile(const QString& path);

// Creates the folder `path` (its parent must exist).
bool MakeFolder(const QString& path);

// Removes the folder `path` when it is empty; never follows a link, never removes anything
// inside. False when it was not removed.
bool RemoveEmptyFolder(const QString& path);

// Gives the existing file `existing` the second name `link` (a hard link; both must be on one
// file system and nothing may lie at `link`).
bool MakeHardLink(const QString& existing, const QString& link);

// Removes the folder `path` with everything inside; true when there is none (left). A link
// inside (on Windows also a junction) is removed itself, never anything it leads to. False when
// something stayed.
bool RemoveTree(const QString& path);

// Brings what was written to the file system that holds `folder` to stable storage.
bool SyncFileSystem(const QString& folder);

// Finishes the files this process closed for final names when no sync follows: on Windows their
// handles, held open for the next sync, are flushed and closed (a program among them can then
// start); on Linux there is nothing to do.
void SettleWrittenFiles();

} // namespace platform
