#pragma once

#include <QString>

// A link that gives a folder a second, fixed name, switched to another folder in place: how the
// publisher serves one release directory under the web root's name. On Linux it is a symbolic
// link; on Windows a directory junction (win/FolderLink.cpp says why). Each call fails with its
// cause in LastFileError().
namespace platform {

// Makes the link `link` (nothing may lie there) lead to the folder `target`, given absolute or
// relative to the link's own folder. Linux keeps a relative target as it is, so a link and its
// target can move together; a Windows junction holds it made absolute.
bool MakeFolderLink(const QString& link, const QString& target);

// Whether `path` itself is a link (any symbolic link; on Windows also a junction), whether or
// not what it leads to exists.
bool IsFolderLink(const QString& path);

// Where the link `link` leads, absolute and with every link on the way resolved; empty when it
// leads nowhere.
QString FolderLinkTarget(const QString& link);

// Removes the link `link` itself, never anything it leads to.
bool RemoveFolderLink(const QString& link);

// Puts the link `from` in the place of `to`, which is a link or nothing, and makes the change
// durable. Linux does it in one rename, so a reader of `to` always finds a folder there. Windows
// cannot rename over a link; for the moment between its two renames `to` is missing (see
// win/FolderLink.cpp).
bool SwitchFolderLink(const QString& from, const QString& to);

} // namespace platform
