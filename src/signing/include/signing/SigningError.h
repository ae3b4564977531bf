#pragma once

#include <QString>

#include <stdexcept>

namespace signing {

// A key or signature that cannot be used: malformed, encrypted, inconsistent, or a failure
// inside OpenSSL. The message is meant for the operator or the run log.
class SigningError : public std::runtime_error {
public:
    explicit SigningError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace signing
