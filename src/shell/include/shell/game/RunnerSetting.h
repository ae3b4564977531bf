#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace shell {

// The runner that starts Windows game programs when the operator named none.
inline const QString kDefaultRunner = QStringLiteral("wine");

// The runner as Setforge stores it: a program name looked up on PATH, or an absolute path;
// empty for none (Windows programs then start directly, like native ones). Nothing (with
// `error`) for a value the launcher could not use.
std::optional<QByteArray> EncodeRunner(const QString& runner, QString* error);
std::optional<QString> DecodeRunner(const QByteArray& bytes);

// The launcher's runner: the stored one, the default when none is stored, and the default too
// (with a warning in the run log) when the stored entry is damaged.
QString LauncherRunner();

// The runner's full path: an absolute path as it is, a name looked up on PATH; empty when it
// is not there or cannot be run.
QString FindRunner(const QString& runner);

// Whether the runner is Wine itself, whose prefix the launcher prepares before the first start.
bool IsWineRunner(const QString& runnerPath);

} // namespace shell
