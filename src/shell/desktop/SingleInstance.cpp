#include "shell/desktop/SingleInstance.h"

#include "platform/ActivationToken.h"
#include "platform/ExclusiveLock.h"
#include "platform/FileError.h"
#include "platform/ForegroundHandOver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

namespace shell {

namespace {
const QByteArray kRaise = "raise";
// A request is one short line; a peer that sends more is not a launcher.
constexpr qsizetype kMaxRequest = 512;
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
    // A lock the system frees when its holder dies, not a file judged by the process ID written
    // in it: Wine hands out the same IDs again after a restart, so a killed launcher's ID is
    // often a live one's (even the next launcher's own), which would keep every later copy out.
    const QString path = QDir(directory).filePath(kLockFileName);
    platform::ExclusiveLock::Outcome outcome{};
    platform::ExclusiveLock lock = platform::ExclusiveLock::TryHold(path, &outcome);
    if (outcome == platform::ExclusiveLock::Outcome::Busy)
        return nullptr;
    if (!lock)
        qWarning("launcher: cannot lock %s (%s); running without the one-launcher guard",
                 qPrintable(path), qPrintable(platform::FileErrorText(platform::LastFileError())));
    return std::unique_ptr<SingleInstance>(new SingleInstance(directory, std::move(lock)));
}

SingleInstance::SingleInstance(const QString& directory, platform::ExclusiveLock lock)
    : directory_(directory), lock_(std::move(lock)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine() && socket->bytesAvailable() < kMaxRequest)
                    return; // the rest of the line is on its way
                const QByteArray line = socket->readLine(kMaxRequest).trimmed();
                if (const auto token = ParseRaiseRequest(line))
                    Q_EMIT raiseRequested(*token);
                else
                    qWarning("launcher: a request on the launcher's socket that is not one");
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
    if (lock_.isHeld() && server_.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(name);
        if (server_.listen(name))
            return true;
    }
    qWarning("launcher: cannot listen on %s: %s", qPrintable(name),
             qPrintable(server_.errorString()));
    return false;
}

std::optional<QString> SingleInstance::ParseRaiseRequest(const QByteArray& line) {
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.value(0) != kRaise || words.size() > 2)
        return std::nullopt;
    const QString token = QString::fromUtf8(words.value(1));
    return platform::IsPlausibleActivationToken(token) ? token : QString();
}

bool SingleInstance::AskToRaise(const QString& directory, const QString& activationToken,
                                int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(ServerName(directory));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    platform::AllowPeerToComeForward(socket.socketDescriptor());
    QByteArray request = kRaise;
    if (platform::IsPlausibleActivationToken(activationToken))
        request += ' ' + activationToken.toUtf8();
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running launcher hangs up once it has read the request.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

} // namespace shell
