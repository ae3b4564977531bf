#include "shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

namespace shell {

namespace {
const QByteArray kRaise = "raise\n";
} // namespace

const QString SingleInstance::kLockFileName = QStringLiteral(".launcher.lock");

QString SingleInstance::ServerName(const QString& directory) {
    QString canonical = QFileInfo(directory).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QDir(directory).absolutePath();
    // The socket's name is a file name in the temporary directory: a digest keeps any
    // directory's name short and harmless.
    return QStringLiteral("moravel-launcher-") +
           QString::fromLatin1(
               QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256)
                   .toHex()
                   .left(32));
}

std::unique_ptr<SingleInstance> SingleInstance::Acquire(const QString& directory) {
    auto lock = std::make_unique<QLockFile>(QDir(directory).filePath(kLockFileName));
    // The lock's holder lives as long as the launcher: it never goes stale while it runs.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError)
            return nullptr;
        qWarning("launcher: cannot lock %s; running without the one-launcher guard",
                 qPrintable(QDir(directory).filePath(kLockFileName)));
        lock.reset();
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(directory, std::move(lock)));
}

SingleInstance::SingleInstance(const QString& directory, std::unique_ptr<QLockFile> lock)
    : directory_(directory), lock_(std::move(lock)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(kRaise.trimmed()))
                    Q_EMIT raiseRequested();
                socket->disconnectFromServer();
            });
        }
    });
}

SingleInstance::~SingleInstance() {
    server_.close();
}

bool SingleInstance::Listen() {
    const QString name = ServerName(directory_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (server_.listen(name))
        return true;
    // A socket left behind by a launcher that died; we hold the lock, so it is not in use.
    if (lock_ && server_.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(name);
        if (server_.listen(name))
            return true;
    }
    qWarning("launcher: cannot listen on %s: %s", qPrintable(name),
             qPrintable(server_.errorString()));
    return false;
}

bool SingleInstance::AskToRaise(const QString& directory, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(ServerName(directory));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kRaise);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running launcher hangs up once it has read the request.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

} // namespace shell
