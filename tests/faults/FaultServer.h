#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>

namespace testing_support {

// fault_server.py on 127.0.0.1, serving `root` with the misbehaviour that root/rules.json asks
// for; ends with this object.
class FaultServer {
public:
    explicit FaultServer(const QString& root) : root_(root) {
        const QString portFile = root + "/port";
        process_.start("python3", {FAULT_SERVER, "--root", root, "--port-file", portFile});
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(portFile) && timer.elapsed() < 10000)
            QThread::msleep(20);
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly))
            port_ = file.readAll().toInt();
    }
    ~FaultServer() {
        process_.closeWriteChannel(); // the server shuts down when its stdin ends
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    bool started() const { return port_ > 0; }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

    // How each path misbehaves, as JSON: {"/a.bz2": {"mode": "cut", "n": 100}}.
    void SetRules(const QByteArray& json) {
        QFile file(root_ + "/rules.json");
        if (file.open(QIODevice::WriteOnly))
            file.write(json);
    }

    // The requests made so far whose line ("GET /a.bz2") contains `what`.
    int Requests(const QString& what) const {
        QFile file(root_ + "/requests.log");
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return QString::fromUtf8(file.readAll()).count(what);
    }

private:
    QString root_;
    QProcess process_;
    int port_ = 0;
};

} // namespace testing_support
