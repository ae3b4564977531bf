#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>

namespace tools {

// The command-line conventions every tool shares: --help on standard output with exit 0,
// --version from the project's version, usage errors on standard error with exit 2, failures
// with exit 1, only Qt-free options in the help, and --verbose for output beyond results.
class ToolCommandLine {
public:
    ToolCommandLine(const QString& name, const QString& description);

    QCommandLineParser& parser() { return parser_; }
    void AddOption(const QCommandLineOption& option) { parser_.addOption(option); }

    // Parses the arguments. An exit code means: stop and return it (help, version or a usage
    // error, already printed); nullopt means go on.
    std::optional<int> Parse(const QStringList& arguments);

    bool verbose() const { return parser_.isSet(verbose_); }

    // Refuses options given together; nullopt when at most one of them is set.
    std::optional<int> RefuseTogether(std::initializer_list<const QCommandLineOption*> options);

    // "NAME: message" and a hint on standard error; returns 2.
    int UsageError(const QString& message) const;
    // "NAME: message" on standard error; returns 1.
    int Fail(const QString& message) const;
    // Said on standard error without failing (what was left out, what was changed).
    void Note(const QString& message) const;

    // Checks that `path` names a readable file; otherwise says so ("no such file", "cannot
    // read ...: reason") and returns 1.
    std::optional<int> RequireReadableFile(const QString& path) const;

private:
    QString name_;
    QCommandLineParser parser_;
    QCommandLineOption help_;
    QCommandLineOption version_;
    QCommandLineOption verbose_;
};

} // namespace tools
