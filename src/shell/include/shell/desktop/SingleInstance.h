#pragma once

#include "platform/ExclusiveLock.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace shell {

// One launcher per game directory: a lock file in the launcher's directory (freed by the
// system when its holder dies) and a local socket on which a later copy asks the running one
// to raise its window.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The lock's file name in the launcher's directory.
    static const QString kLockFileName;

    // The instance holding `directory`'s lock, or nothing while another launcher holds it.
    // A directory where no lock can be made (read-only) does not stop the launcher.
    static std::unique_ptr<SingleInstance> Acquire(const QString& directory);

    // Asks the launcher holding `directory`'s lock to raise its window, handing it
    // `activationToken` (Wayland lets a window come forward only with one; empty: none, and
    // one that cannot travel as a word is not sent). False when none answered within
    // `timeoutMs`.
    static bool AskToRaise(const QString& directory, const QString& activationToken = {},
                           int timeoutMs = 2000);

    // The activation token of a request line ("raise" or "raise TOKEN"): empty when it carries
    // none or one that is not plausible; nothing when the line is no raise request.
    static std::optional<QString> ParseRaiseRequest(const QByteArray& line);

    // Starts answering later copies (needs a running event loop).
    bool Listen();

    ~SingleInstance() override;

Q_SIGNALS:
    // `activationToken` is empty when the later copy had none.
    void raiseRequested(const QString& activationToken);

private:
    SingleInstance(const QString& directory, platform::ExclusiveLock lock);
    static QString ServerName(const QString& directory);

    QString directory_;
    platform::ExclusiveLock lock_;
    QLocalServer server_;
};

} // namespace shell
