#pragma once

#include <windows.h>

namespace platform {

// Files that will take final names, kept open and flushed to the disk all together when the
// phase that wrote them ends (SyncFileSystem), on a few threads, as Linux's syncfs writes out
// what the kernel has not written yet. A flush waits for the disk (a cache flush of the drive),
// and one per file as it is written held up the writers of small files (under Wine each one a
// journal commit that new files queue behind: 600 small files took 0.2 s longer).
namespace pending_flushes {

// Takes `handle` (open for writing) to flush and close.
void Add(HANDLE handle);
// Waits until every handle added so far is flushed and closed: false when a flush failed since
// the last call (GetLastError() then holds its code).
bool Drain();
// Waits as Drain does, leaving a failure for Drain to report: a file removed then is gone, not
// only marked for deletion while a handle is open (its name could not be taken again).
void Settle();

} // namespace pending_flushes

} // namespace platform
