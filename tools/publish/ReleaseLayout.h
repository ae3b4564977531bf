#pragma once

#include "platform/ExclusiveLock.h"

#include <QString>

#include <functional>

namespace publish {

// The served web root is a link to one complete release directory (a symbolic link; on Windows a
// junction), kept beside it in "<web root>.releases/". A publish builds the next release in a
// hidden partial directory there and switches the link (with one rename(2) on Linux), so a
// server following the link sees either the old release or the new one, each with the files its
// files.xml names. Addresses stay base + path.bz2: a web server (or download.php) only ever sees
// an ordinary directory.
class ReleaseLayout {
public:
    // `webRoot` is the link's path as the operator gave it (relative to the current directory
    // or absolute); nothing is touched until begin().
    explicit ReleaseLayout(const QString& webRoot);
    ~ReleaseLayout();
    ReleaseLayout(const ReleaseLayout&) = delete;
    ReleaseLayout& operator=(const ReleaseLayout&) = delete;

    // Takes the publish lock, removes what killed publishes left and makes the partial
    // directory. `note` hears what the operator should know (a directory turned into a link).
    bool Begin(QString* error, const std::function<void(const QString&)>& note);

    QString webRoot() const { return webRoot_; }   // absolute, not resolved
    QString releases() const { return releases_; } // the directory of the releases
    QString current() const { return current_; }   // the served release; empty when none
    QString partial() const { return partial_; }   // where the next release is built
    // The depot's chunk store, shared by the releases (each links to it as "chunks").
    QString chunkStore() const { return releases_ + QStringLiteral("/chunks"); }
    // The files.xml of recent releases, for the patches each release offers (ManifestDeltas.h).
    QString manifestStore() const { return releases_ + QStringLiteral("/manifests"); }

    // Makes the partial release the served one and removes releases older than the one it
    // replaces (kept for downloads still running from it).
    bool Commit(QString* error, const std::function<void(const QString&)>& note);

private:
    QString webRoot_;
    QString releases_;
    QString current_;
    QString partial_;
    bool legacyDirectory_ = false; // the web root is a plain directory of an earlier publish
    platform::ExclusiveLock lock_;
};

} // namespace publish
