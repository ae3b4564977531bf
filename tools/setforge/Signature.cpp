/*
 * Looks for a certificate table in a file; one that cannot be opened counts as unsigned.
 */
#include "Signature.h"

#include "platform/CertificateTable.h"

#include <QFile>

namespace setforge {

bool IsSigned(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && platform::FindCertificateTable(file).has_value();
}

} // namespace setforge
