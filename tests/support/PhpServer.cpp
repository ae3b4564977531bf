#include "PhpServer.h"

#include <QElapsedTimer>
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
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        const int port = UnusedPort();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args =
            phpOptions + QStringList{"-S", QStringLiteral("127.0.0.1:%1").arg(port), "-t", root};
        if (!router.isEmpty())
            args << router;
        process_.start("php", args);
        if (!process_.waitForStarted(5000))
            return;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000 && process_.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
            if (socket.waitForConnected(200)) {
                port_ = port;
                break;
            }
            QThread::msleep(50);
        }
        if (port_ == 0) {
            process_.kill();
            process_.waitForFinished();
        }
    }
}

PhpServer::~PhpServer() {
    process_.kill();
    process_.waitForFinished(5000);
}

QString PhpServer::log() {
    process_.waitForReadyRead(100);
    log_ += QString::fromUtf8(process_.readAll());
    return log_;
}

QString PhpServer::address() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

} // namespace testing_support
