#pragma once

#include "update/core/File.h"
#include "update/core/FileSet.h"

#include <QString>

namespace update {

// A manifest path as the file system sees it: "/" and "\" alike, "." and empty parts dropped,
// the parts joined by "\" ("a/./b", "a\\b" and "a\b" are all "a\b").
QString NormalisedPath(const QString& path);

// Two entries that name one file in different spellings ("a\b" and "a/b", or "a\.\b") would
// be written by two transfers through one part file: such a manifest is refused. The cause for
// the run log, empty when every entry names a file of its own.
QString DuplicateFileRefusal(const FileSet& set);

// Whether a manifest path stays inside the game directory (no leading separator, no ":",
// no ".." component).
bool StaysInside(const QString& path);

// The first entry whose path leads out of the launcher's directory; checked before any entry
// is looked at on disk. Null when every path stays inside.
const File* EntryOutside(const FileSet& set);

// Whether a manifest path names one of the launcher's own files, which no update may write:
// the bytes it keeps of cut downloads, a download's part file, its lock, or data.dat and
// release.dat beside `gameExecutable` (the setting). Letter case and "." parts do not matter.
bool NamesLauncherState(const QString& path, const QString& gameExecutable);

// The first entry that names one of the launcher's own files (NamesLauncherState); null when
// none does.
const File* EntryOnLauncherState(const FileSet& set, const QString& gameExecutable);

// The first entry whose name this system's files cannot hold (on Windows: a device name, a
// forbidden character, a trailing dot or space); none elsewhere, where any name the manifest
// can carry can be written.
const File* EntryThisSystemCannotHold(const FileSet& set);

} // namespace update
