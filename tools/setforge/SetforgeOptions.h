#pragma once

#include "shell/SettingsRecord.h"

#include <QString>

#include <optional>

namespace setforge {

struct Request {
    QString serverAddress;
    QString gameExecutable;
    QString shortcutName;
    bool noShortcut = false;
    QString reservedText;
    bool reservedFlag = false;
};

// Checks the operator's values and turns them into the stored tokens; on refusal, `error`
// says why. The game path may be written with "/" or "\"; it is stored with "\".
std::optional<shell::SettingsTokens> MakeTokens(const Request& request, QString* error);

// A readable listing of stored settings, one "Name: value" line each.
QString Describe(const shell::SettingsTokens& tokens);

// Whether `path` is a built launcher: an ELF program carrying a resource archive.
bool IsLauncher(const QString& path);

} // namespace setforge
