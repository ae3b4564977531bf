#pragma once

#include "shell/settings/SettingsRecord.h"

#include <QString>

#include <optional>

namespace setforge {

// The fields an operator asked to change; an unset field keeps the stored value.
struct Request {
    std::optional<QString> serverAddress;
    std::optional<QString> gameExecutable;
    std::optional<QString> shortcutName; // a name also turns the shortcut on
    std::optional<bool> noShortcut;
    std::optional<QString> reservedText;
    std::optional<bool> reservedFlag;
};

// Applies `request` to the stored settings (`existing`, nothing for a launcher without any),
// checks the result and returns the tokens to store; on refusal, `error` says why. The game
// path may be written with "/" or "\"; it is stored with "\".
std::optional<shell::SettingsTokens>
MakeTokens(const std::optional<shell::SettingsTokens>& existing, const Request& request,
           QString* error);

// A readable listing of stored settings, one "Name: value" line each.
QString Describe(const shell::SettingsTokens& tokens);

// Whether `path` is a built launcher: an ELF program carrying a resource archive.
bool IsLauncher(const QString& path);

// The settings stored in a launcher, if any.
std::optional<shell::SettingsTokens> StoredSettings(const QString& launcher);

} // namespace setforge
