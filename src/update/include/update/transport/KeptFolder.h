#pragma once

#include "platform/FolderHandle.h"

#include <QByteArray>
#include <QByteArrayView>

namespace update {

// The folder (kKeptDirectory, below the game directory) where the launcher keeps what a cut run
// already received: the compressed bytes of large files (KeptDownload.h) and verified depot
// chunks (ChunkStore.h).

// The folder, opened without following a link (another user, or an archive, may have put one
// there in its place), and only when this user owns it; created first when `create`. Not open
// when there is none to use (the run log says why).
platform::FolderHandle OpenKeptFolder(bool create);

// Removes the folder once it holds nothing: that neither follows a link nor removes anything
// inside.
void RemoveKeptFolderIfEmpty();

// Whether `name` is one a stored chunk takes: 64 lower-case hexadecimal digits, then ".zst"
// (how runs of earlier versions kept each chunk).
bool IsStoredChunkName(QByteArrayView name);
// Whether `name` is one a pack of stored chunks takes: "chunks-<number>.pack".
bool IsChunkPackName(QByteArrayView name);

} // namespace update
