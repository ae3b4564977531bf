#pragma once

#include <QString>

#include <functional>

namespace publish {

// Removes from the chunk store beside `webRoot` every chunk and chunk list that no kept
// release names. The kept releases are the release directories the publisher keeps: the served
// one and the one it replaced (downloads may still be running from it). Takes the publish lock,
// so no publish writes chunks meanwhile. When a kept release's list is missing or unreadable
// nothing is removed: what it needs cannot be known. `note` hears what was removed and any
// chunk a kept release names that the store lacks.
bool PruneDepot(const QString& webRoot, const std::function<void(const QString&)>& note,
                QString* error);

} // namespace publish
