/*
 * Starts PHP's web server on a port found free beforehand and waits until it accepts a connection.
 * Only then is port_ set, so a zero port_ marks a server that never came up, and address() is
 * usable only once started() is true.
 */
#include "PhpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace testing_support {

int UnusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

PhpServer::PhpServer(const QString& root, const QString& router, const QStringList& phpOptions) {
    if (!output_.open())
        return;
    // UnusedPort() closes its probe before php binds, so another process can take the port in
    // between; a failed try gets a fresh port.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        const int port = UnusedPort();
        QStringList args =
            phpOptions + QStringList{"-S", QStringLiteral("127.0.0.1:%1").arg(port), "-t", root};
        if (!router.isEmpty())
            args << router;
        process_ = std::make_unique<SpawnedProcess>("php", args, output_.fileName());
        if (!process_->started())
            return;
        QElapsedTimer timer;
        timer.start();
        // A php that exits early ends the wait without using up the five seconds.
        while (timer.elapsed() < 5000 && process_->Running()) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
            if (socket.waitForConnected(200)) {
                port_ = port;
                break;
            }
            QThread::msleep(50);
        }
    }
}

PhpServer::~PhpServer() = default;

QString PhpServer::log() {
    QFile file(output_.fileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString PhpServer::address() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

} // namespace testing_support
