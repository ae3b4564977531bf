#pragma once

#include "SpawnedProcess.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <memory>

namespace testing_support {

// fault_server.py on 127.0.0.1, serving `root` with the misbehaviour that root/rules.json asks
// for; ends with this object.
class FaultServer {
public:
    explicit FaultServer(const QString& root) : root_(root) {
        const QString portFile = root + "/port";
        process_ = std::make_unique<SpawnedProcess>(
            "python3", QStringList{FAULT_SERVER, "--root", root, "--port-file", portFile});
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(portFile) && timer.elapsed() < 10000)
            QThread::msleep(20);
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly))
            port_ = file.readAll().toInt();
    }
    ~FaultServer() {
        process_->CloseInput();          // the server shuts down when its stdin ends
        process_->WaitForFinished(3000); // (what still runs then is killed)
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
    std::unique_ptr<SpawnedProcess> process_;
    int port_ = 0;
};

} // namespace testing_support
