#pragma once

#include <QByteArray>

#include <optional>

namespace update {

// The operator's public keys that Setforge stored in the launcher (minisign's 42 key bytes
// each, one after the other; more than one while a key is rotated).
// None: the launcher takes unsigned updates, as before keys existed. An entry that is there
// but damaged gives bytes that no key parses from, so the run refuses every manifest rather
// than falling back to unsigned updates.
std::optional<QByteArray> LauncherPublicKey();

} // namespace update
