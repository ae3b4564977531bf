/*
 * Compares resource keys and turns them into text; an id never matches a name, and names match
 * regardless of case.
 */
#include "platform/ResourceTypes.h"

namespace platform {

bool ResourceKey::Matches(const ResourceKey& other) const {
    if (isId() != other.isId())
        return false;
    if (isId())
        return id() == other.id();
    return name().compare(other.name(), Qt::CaseInsensitive) == 0;
}

QString ResourceKey::ToString() const {
    return isId() ? QString::number(id()) : name();
}

} // namespace platform
