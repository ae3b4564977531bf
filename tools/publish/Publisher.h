#pragma once

#include "update/codec/ZstdChunk.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace publish {

struct Options {
    QString gameDir;
    QString webRoot;      // becomes a link to the served release (see ReleaseLayout.h)
    QStringList critical; // glob patterns on the relative path ("/" separators)
    QStringList once;
    QString launcher;     // the launcher executable listed as the self entry; empty: none
    QString launcherName; // its path for players (default: its path in the game directory, or
                          // its file name when it lies elsewhere)
    // Players' launchers refuse the release this long after it is published (seconds); none:
    // it never expires.
    std::optional<std::int64_t> expiresAfter;
    // Dangling links, special and unreadable files are left out (each named through `note`)
    // instead of failing the publish.
    bool leaveOutUnusable = false;
    // A depot beside the .bz2 files (DepotWriter.h): content-defined chunks in a store the
    // releases share, the chunk lists named in files.xml. Without the .bz2 files, launchers
    // that know no depot cannot update from the release (the launcher's own entry keeps its
    // .bz2: the self-update reads nothing else).
    bool depot = false;
    bool bz2 = true;
    int zstdLevel = update::kDefaultChunkLevel;
    // Symbolic links to files outside the game directory are published with their target's
    // content instead of failing the publish (what they lead to goes to every player).
    bool allowOutsideLinks = false;
    std::function<void(int done, int total)> progress;
    // What the operator should know: files left out, a web root turned into a link.
    std::function<void(const QString&)> note;
    // Runs on the finished release directory before it is served (a signature goes there).
    std::function<bool(const QString& release, QString* error)> beforeSwitch;
};

// Turns a game directory into a served release: one .bz2 per file and files.xml (UTF-8 with a
// byte-order mark, "\" separators, the decoded size, SHA-256 and executable flag of every
// entry, and a release number higher than the served release's, with the release time), built
// beside the served one and switched in with one rename. Unchanged files keep their timestamp and
// their .bz2 (hard-linked, not compressed again); changed and new files get a newer timestamp.
// Names that differ only in letter case, or that the launcher would refuse, fail the publish.
// Returns false (with `error`) and leaves the served release as it was on any failure.
bool Publish(const Options& options, QString* error);

// "30d", "12h": a positive age in seconds; none for anything else.
std::optional<std::int64_t> ParseAge(const QString& text);

} // namespace publish
