#pragma once

#include "SpawnedProcess.h"

#include <QString>
#include <QTemporaryFile>

#include <memory>

namespace testing_support {

// PHP's built-in web server on 127.0.0.1 and a free port, serving `root`.
class PhpServer {
public:
    // `router`, when given, is a PHP script that sees every request first; `phpOptions` go
    // before the server's own arguments ("-d", "memory_limit=128M").
    explicit PhpServer(const QString& root, const QString& router = QString(),
                       const QStringList& phpOptions = {});
    ~PhpServer();

    bool started() const { return port_ != 0; }
    // The base address, ending with "/".
    QString address() const;
    // What the server has printed so far (one line per request).
    QString log();

private:
    QTemporaryFile output_;
    std::unique_ptr<SpawnedProcess> process_;
    int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (at the moment of asking).
int UnusedPort();

} // namespace testing_support
