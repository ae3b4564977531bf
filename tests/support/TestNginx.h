#pragma once

#include "SpawnedProcess.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace testing_support {

// A certificate authority made for one test, and a server certificate it signed for 127.0.0.1
// and localhost. The launcher trusts it through SSL_CERT_FILE.
struct TestCa {
    QString caFile;
    QString certFile;
    QString keyFile;
    QString error; // empty when openssl made all three
};
TestCa MakeTestCa(const QString& directory);

// nginx of its own in `work`, with the http block `httpBody` in which %PORT0%, %PORT1%, ...
// are free ports picked here, %WORK% is `work` and %FPM% php-fpm's socket (started only when
// `withPhp`). Every request is logged to %WORK%/access.log as
// "METHOD URI STATUS PROTOCOL "USER-AGENT" BYTES-SENT RANGE cCONNECTION CONTENT-ENCODING".
class TestNginx {
public:
    TestNginx(const QString& work, const QString& httpBody, int ports, bool withPhp = false);
    ~TestNginx();
    TestNginx(const TestNginx&) = delete;
    TestNginx& operator=(const TestNginx&) = delete;

    bool started() const { return started_; }
    // Why it did not start: nginx's and php-fpm's error logs.
    QString errors() const;
    int port(int i) const { return ports_.at(static_cast<std::size_t>(i)); }
    // The access log's lines so far.
    QStringList requests() const;
    // The lines that contain `what`.
    int Count(const QString& what) const;
    int Count(const QRegularExpression& what) const;
    // How many connections the lines that contain `what` came over.
    int Connections(const QString& what) const;
    int Connections(const QRegularExpression& what) const;
    // Waits until a line containing `what` is logged (nginx logs a request when it ends,
    // which may be just after the client has read the answer).
    bool WaitFor(const QString& what, int milliseconds = 5000) const;
    // Waits until `count` lines contain `what` (a request is logged as it ends, which may be
    // after the launcher has gone on).
    bool WaitForCount(const QString& what, int count, int milliseconds = 5000) const;
    bool WaitForCount(const QRegularExpression& what, int count, int milliseconds = 5000) const;
    // Waits until `done` holds for the log (at most `milliseconds`).
    bool WaitUntil(const std::function<bool()>& done, int milliseconds = 5000) const;

private:
    bool Start(const QString& httpBody, int ports);

    QString work_;
    bool withPhp_;
    std::unique_ptr<SpawnedProcess> nginx_;
    std::unique_ptr<SpawnedProcess> fpm_;
    std::vector<int> ports_;
    bool started_ = false;
};

} // namespace testing_support
