#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace publish {

struct Options {
    QString gameDir;
    QString webRoot;
    QStringList critical; // glob patterns on the relative path ("/" separators)
    QStringList once;
    QString launcher;     // the launcher executable listed as the self entry; empty: none
    QString launcherName; // its path in the game directory (default: its file name)
    std::function<void(int done, int total)> progress;
};

// Turns a game directory into a web root: one .bz2 per file and files.xml (UTF-8 with a
// byte-order mark, "\" separators), replaced last and atomically. Unchanged files keep their
// timestamp and are not compressed again; changed and new files get a newer one; the .bz2
// files of removed files go. Returns false (with `error`) and leaves the published root as
// it was on bad input.
bool Publish(const Options& options, QString* error);

} // namespace publish
