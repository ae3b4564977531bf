/*
 * Runs a real nginx, and php-fpm on request, from configuration files written into the test's work
 * directory. The constructor starts php-fpm once and then tries nginx up to five times, each time
 * with newly picked ports, until every port accepts a connection. After that the access log is the
 * only source of information: requests() reads it afresh on each call, the counting methods filter
 * its lines, and the waiting methods poll them. MakeTestCa is separate and prepares the
 * certificate files a TLS server block can name.
 */
#include "TestNginx.h"

#include "PhpServer.h"
#include "TestFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace testing_support {

namespace {

bool RunOpenssl(const QStringList& args, const QString& directory, QString* error) {
    const QString output = directory + "/openssl.out";
    // SpawnedProcess appends to its output file, so the text of an earlier command would end up in
    // this one's error message.
    QFile::remove(output);
    SpawnedProcess openssl("openssl", args, output, directory);
    // The wait also fails when openssl could not be started; error() then holds the reason.
    if (!openssl.WaitForFinished(60000) || openssl.exitCode() != 0) {
        *error = "openssl " + args.join(' ') + ": " + openssl.error() +
                 QString::fromLocal8Bit(ReadAll(output));
        return false;
    }
    return true;
}

bool Listening(int port) {
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", static_cast<quint16>(port));
    return socket.waitForConnected(200);
}

} // namespace

// Three steps that build on each other: a self-signed CA, a key and signing request for the
// server, and the server certificate signed by that CA. The || chain stops at the first failure,
// so `error` describes that step. File names without a path land in `dir` because openssl runs
// there.
TestCa MakeTestCa(const QString& dir) {
    TestCa ca{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", {}};
    WriteAll(dir + "/server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // -nodes leaves the keys without a passphrase, so nothing has to be typed when they are
    // loaded.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    if (!RunOpenssl(QStringList{"req", "-x509"} + ec +
                        QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                    "/CN=Launcher Test CA"},
                    dir, &ca.error) ||
        !RunOpenssl(QStringList{"req"} + ec +
                        QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                                    "/CN=127.0.0.1"},
                    dir, &ca.error) ||
        !RunOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile",
                     "server.ext"},
                    dir, &ca.error))
        return ca;
    return ca;
}

TestNginx::TestNginx(const QString& work, const QString& httpBody, int ports, bool withPhp)
    : work_(work), withPhp_(withPhp) {
    const bool root = ::geteuid() == 0;
    if (withPhp) {
        WriteAll(work + "/php-fpm.conf",
                 QStringLiteral("[global]\npid = %1/php-fpm.pid\nerror_log = %1/php-fpm.log\n"
                                "daemonize = no\n[www]\nlisten = %1/php-fpm.sock\n%2"
                                "pm = static\npm.max_children = 2\n")
                     .arg(work, root ? "user = root\ngroup = root\n" : "")
                     .toUtf8());
        fpm_ = std::make_unique<SpawnedProcess>(
            "/usr/sbin/php-fpm8.2", QStringList{"-R", "-F", "-y", work + "/php-fpm.conf"});
    }
    // Another test may take a port between the pick and nginx's bind: pick again then.
    for (int attempt = 0; attempt < 5 && !started_; ++attempt)
        started_ = Start(httpBody, ports);
}

// One attempt, starting over from the original `httpBody`, because the placeholders in a used copy
// are already filled with the previous ports.
bool TestNginx::Start(const QString& httpBody, int ports) {
    ports_.clear();
    QString body = httpBody;
    for (int i = 0; i < ports; ++i) {
        int port = UnusedPort();
        // UnusedPort may name the same port twice, as nothing listens on it yet.
        while (std::find(ports_.begin(), ports_.end(), port) != ports_.end())
            port = UnusedPort();
        ports_.push_back(port);
        // For i = 0 the pattern is "%PORT0%". The closing percent sign keeps %PORT1% from matching
        // inside %PORT10%.
        body.replace(QStringLiteral("%PORT%1%").arg(i), QString::number(port));
    }
    body.replace("%WORK%", work_).replace("%FPM%", work_ + "/php-fpm.sock");
    WriteAll(work_ + "/nginx.conf",
             QStringLiteral("%1daemon off;\npid %2/nginx.pid;\nerror_log %2/nginx-error.log;\n"
                            "events {}\nhttp {\n"
                            " log_format launcher '$request_method $request_uri $status "
                            "$server_protocol \"$http_user_agent\" $bytes_sent $http_range "
                            "c$connection $sent_http_content_encoding';\n"
                            " access_log %2/access.log launcher;\n"
                            " client_body_temp_path %2/body;\n fastcgi_temp_path %2/fastcgi;\n"
                            " proxy_temp_path %2/proxy;\n"
                            " default_type application/octet-stream;\n%3\n}\n")
                 .arg(::geteuid() == 0 ? "user root;\n" : "", work_, body)
                 .toUtf8());
    nginx_ = std::make_unique<SpawnedProcess>(
        "/usr/sbin/nginx", QStringList{"-c", work_ + "/nginx.conf", "-p", work_});
    if (!nginx_->started())
        return false;
    QElapsedTimer timer;
    timer.start();
    // Ends early when nginx exits, for example because a port was taken, instead of using up the
    // 10 seconds.
    while (timer.elapsed() < 10000 && nginx_->Running()) {
        bool all = true;
        for (int port : ports_)
            all = all && Listening(port);
        // php-fpm creates its socket in its own time, so requests to it could fail if only nginx
        // were awaited.
        if (all && (!withPhp_ || QFile::exists(work_ + "/php-fpm.sock")))
            return true;
        QThread::msleep(50);
    }
    // Destroying the object kills an nginx that still runs, before the next attempt overwrites its
    // configuration.
    nginx_.reset();
    return false;
}

// Both get SIGTERM before either is waited for, so they shut down side by side. Whatever outlasts
// its 5 seconds is killed by the SpawnedProcess destructor.
TestNginx::~TestNginx() {
    for (SpawnedProcess* p : {nginx_.get(), fpm_.get()})
        if (p)
            p->Signal(SIGTERM);
    for (SpawnedProcess* p : {nginx_.get(), fpm_.get()})
        if (p)
            p->WaitForFinished(5000);
}

QString TestNginx::errors() const {
    return QString::fromLocal8Bit(ReadAll(work_ + "/nginx-error.log") +
                                  ReadAll(work_ + "/php-fpm.log"));
}

QStringList TestNginx::requests() const {
    return QString::fromUtf8(ReadAll(work_ + "/access.log")).split('\n', Qt::SkipEmptyParts);
}

int TestNginx::Count(const QString& what) const {
    int n = 0;
    for (const QString& line : requests())
        n += line.contains(what) ? 1 : 0;
    return n;
}

int TestNginx::Count(const QRegularExpression& what) const {
    int n = 0;
    for (const QString& line : requests())
        n += line.contains(what) ? 1 : 0;
    return n;
}

int TestNginx::Connections(const QString& what) const {
    // Escaped, so that characters such as ? and . in a URI match literally.
    return Connections(QRegularExpression(QRegularExpression::escape(what)));
}

// Collects the distinct "c" plus number fields of the matching lines: three requests logged with
// c5, c5 and c8 give 2. The digit test passes over other words that begin with c.
int TestNginx::Connections(const QRegularExpression& what) const {
    QSet<QString> connections;
    for (const QString& line : requests())
        if (line.contains(what))
            for (const QString& field : line.split(' '))
                if (field.startsWith('c') && field.size() > 1 && field[1].isDigit())
                    connections.insert(field);
    return static_cast<int>(connections.size());
}

bool TestNginx::WaitFor(const QString& what, int milliseconds) const {
    return WaitForCount(what, 1, milliseconds);
}

bool TestNginx::WaitForCount(const QString& what, int count, int milliseconds) const {
    // At least `count`, so further matching requests do not make the wait fail.
    return WaitUntil([&] { return Count(what) >= count; }, milliseconds);
}

bool TestNginx::WaitForCount(const QRegularExpression& what, int count, int milliseconds) const {
    return WaitUntil([&] { return Count(what) >= count; }, milliseconds);
}

// The condition is tested before the clock, so it is evaluated at least once even with a limit of
// 0.
bool TestNginx::WaitUntil(const std::function<bool()>& done, int milliseconds) const {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace testing_support
