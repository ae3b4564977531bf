/*
 * Prints the id's bytes, last byte most significant, as uppercase hex without leading zeros.
 */
#include "signing/KeyId.h"

namespace signing {

QString FormatKeyId(const KeyId& id) {
    quint64 value = 0;
    for (std::size_t i = id.size(); i-- > 0;)
        value = (value << 8) | id[i];
    return QString::number(value, 16).toUpper();
}

} // namespace signing
