// Setforge: writes the operator's settings into a built launcher, or shows them.
#include "PublicKeyOption.h"
#include "RunnerOption.h"
#include "ServingOption.h"
#include "SetforgeOptions.h"
#include "Signature.h"
#include "ToolCommandLine.h"

#include "platform/ResourceArchive.h"
#include "platform/ResourceArchiveWriter.h"
#include "shell/game/RunnerSetting.h"
#include "signing/KeyId.h"
#include "update/transport/ServingMode.h"

#include <QCoreApplication>

#include <cstdio>

// Runs in a fixed order: parse and refuse contradictory options, inspect the launcher, then either
// print for --show or work out keys, runner and settings completely before the writer is created.
// Every refusal of a value therefore comes before WriteTo, the one call that produces output. A
// failure returns at once with the code from `cli`.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tools::ToolCommandLine cli(
        QStringLiteral("setforge"),
        QStringLiteral("Writes the update server, game executable, desktop shortcut and Windows "
                       "runner settings into a built launcher. Only the settings given change; "
                       "the others keep their stored values."));
    QCommandLineParser& parser = cli.parser();
    parser.addPositionalArgument(QStringLiteral("LAUNCHER"),
                                 QStringLiteral("The launcher executable."));
    const QCommandLineOption show(QStringLiteral("show"),
                                  QStringLiteral("Print the stored settings."));
    const QCommandLineOption address(
        QStringLiteral("address"),
        QStringLiteral("Base address of the update server, ending with \"/\"."),
        QStringLiteral("url"));
    const QCommandLineOption game(
        QStringLiteral("game"),
        QStringLiteral("Game executable relative to the launcher (system/game)."),
        QStringLiteral("path"));
    const QCommandLineOption shortcut(
        QStringLiteral("shortcut"),
        QStringLiteral("Name of the desktop shortcut, and turn it on (empty: none)."),
        QStringLiteral("name"));
    const QCommandLineOption noShortcut(QStringLiteral("no-shortcut"),
                                        QStringLiteral("Never write the desktop shortcut."));
    const QCommandLineOption reservedText(QStringLiteral("reserved-text"),
                                          QStringLiteral("Reserved text field."),
                                          QStringLiteral("text"));
    const QCommandLineOption reservedFlag(QStringLiteral("reserved-flag"),
                                          QStringLiteral("Set the reserved flag."));
    const QCommandLineOption output(
        QStringLiteral("output"),
        QStringLiteral("Write a configured copy here instead of changing the launcher."),
        QStringLiteral("file"));
    const QCommandLineOption publicKey(
        QStringLiteral("public-key"),
        QStringLiteral("Store the operator's minisign public key (minisign -G writes the file): "
                       "the launcher then installs only what that key signed."),
        QStringLiteral("file"));
    const QCommandLineOption noPublicKey(
        QStringLiteral("no-public-key"),
        QStringLiteral("Remove every stored public key: the launcher takes unsigned updates."));
    const QCommandLineOption addPublicKey(
        QStringLiteral("add-public-key"),
        QStringLiteral("Also accept what this key signed (repeatable): how a new key is rolled "
                       "out before releases are signed with it."),
        QStringLiteral("file"));
    const QCommandLineOption removePublicKey(
        QStringLiteral("remove-public-key"),
        QStringLiteral("Stop accepting the key with this id, as --show lists it (repeatable)."),
        QStringLiteral("id"));
    const QCommandLineOption runner(
        QStringLiteral("runner"),
        QStringLiteral("The program that starts a Windows game program on Linux: a name found on "
                       "the player's PATH or an absolute path; it gets the game program's full "
                       "path (default: wine)."),
        QStringLiteral("program"));
    const QCommandLineOption noRunner(
        QStringLiteral("no-runner"),
        QStringLiteral("Start a Windows game program directly, like a native one."));
    const QCommandLineOption staticHost(
        QStringLiteral("static-host"),
        QStringLiteral("The update server is a static host or CDN without download.php: the "
                       "launcher fetches every file by a GET of its own and never POSTs."));
    const QCommandLineOption noStaticHost(
        QStringLiteral("no-static-host"),
        QStringLiteral("Batches through download.php again (the default)."));
    // A new option has to be added here before Parse, and also to the --show exclusions and the
    // "nothing to change" test below, since each keeps its own list.
    for (const auto* option : {&show, &address, &game, &shortcut, &noShortcut, &reservedText,
                               &reservedFlag, &output, &publicKey, &noPublicKey, &addPublicKey,
                               &removePublicKey, &runner, &noRunner, &staticHost, &noStaticHost})
        cli.AddOption(*option);
    // A value here is an exit code and ends the run; parsing goes on only when there is none.
    if (const auto code = cli.Parse(QCoreApplication::arguments()))
        return *code;

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return cli.UsageError(QStringLiteral("name exactly one launcher executable"));
    if (const auto code = cli.RefuseTogether({&shortcut, &noShortcut}))
        return *code;
    // Checked pair by pair, so --no-public-key excludes each of the three while those three may
    // still be combined with one another.
    for (const auto* keyChange : {&publicKey, &addPublicKey, &removePublicKey})
        if (const auto code = cli.RefuseTogether({keyChange, &noPublicKey}))
            return *code;
    if (const auto code = cli.RefuseTogether({&runner, &noRunner}))
        return *code;
    if (const auto code = cli.RefuseTogether({&staticHost, &noStaticHost}))
        return *code;
    // --show only reads, so it is paired with every option that changes something or names an
    // output, instead of silently ignoring them.
    for (const auto* change : {&address, &game, &shortcut, &noShortcut, &reservedText,
                               &reservedFlag, &output, &publicKey, &noPublicKey, &addPublicKey,
                               &removePublicKey, &runner, &noRunner, &staticHost, &noStaticHost})
        if (const auto code = cli.RefuseTogether({&show, change}))
            return *code;

    const QString launcher = positional.first();
    if (const auto code = cli.RequireReadableFile(launcher))
        return *code;
    if (!setforge::IsLauncher(launcher))
        return cli.Fail(QStringLiteral("%1 is not a launcher executable.").arg(launcher));
    // Nothing stored is an error only for --show; otherwise MakeTokens starts from its defaults.
    const auto stored = setforge::StoredSettings(launcher);
    if (parser.isSet(show)) {
        if (!stored)
            return cli.Fail(QStringLiteral("%1 holds no settings.").arg(launcher));
        std::fputs(qPrintable(setforge::Describe(*stored)), stdout);
        std::fputs(qPrintable(setforge::DescribePublicKey(launcher)), stdout);
        std::fputs(qPrintable(setforge::DescribeRunner(launcher)), stdout);
        std::fputs(qPrintable(setforge::DescribeServing(launcher)), stdout);
        return 0;
    }

    setforge::Request request;
    // Tests whether the option was given, not whether its value is empty: --shortcut "" is a
    // request for an empty name, while leaving it out keeps the stored one.
    const auto text = [&](const QCommandLineOption& option) {
        return parser.isSet(option) ? std::optional<QString>(parser.value(option)) : std::nullopt;
    };
    // Gives true or nothing, never false, so an absent switch keeps the stored value instead of
    // clearing it.
    const auto flag = [&](const QCommandLineOption& option) {
        return parser.isSet(option) ? std::optional<bool>(true) : std::nullopt;
    };
    request.serverAddress = text(address);
    request.gameExecutable = text(game);
    request.shortcutName = text(shortcut);
    request.noShortcut = flag(noShortcut);
    request.reservedText = text(reservedText);
    request.reservedFlag = flag(reservedFlag);
    // --output alone is enough: it asks for a copy with the same settings.
    if (!request.serverAddress && !request.gameExecutable && !request.shortcutName &&
        !request.noShortcut && !request.reservedText && !request.reservedFlag &&
        !parser.isSet(output) && !parser.isSet(publicKey) && !parser.isSet(noPublicKey) &&
        !parser.isSet(addPublicKey) && !parser.isSet(removePublicKey) && !parser.isSet(runner) &&
        !parser.isSet(noRunner) && !parser.isSet(staticHost) && !parser.isSet(noStaticHost))
        return cli.UsageError(QStringLiteral("nothing to change; give settings or --show"));

    QString error;
    // Decides whether the key entries are rewritten at all; without a key option they are left as
    // loaded.
    const bool keysChange = parser.isSet(publicKey) || parser.isSet(noPublicKey) ||
                            parser.isSet(addPublicKey) || parser.isSet(removePublicKey);
    QList<signing::PublicKey> keys;
    // --public-key and --no-public-key start from an empty list and never read the old entries,
    // which is why they still work when an entry is damaged. Adding or removing needs the held
    // keys, so damage stops it. A run that leaves keys alone carries on, as the list then serves
    // only the warning at the end.
    if (!parser.isSet(publicKey) && !parser.isSet(noPublicKey)) {
        const auto held = setforge::StoredPublicKeys(launcher, &error);
        if (!held && keysChange)
            return cli.Fail(error);
        keys = held.value_or(QList<signing::PublicKey>());
    }
    QStringList added = parser.values(addPublicKey);
    // Put in front because StorePublicKeys gives the first key its own entry. With C stored,
    // --public-key A --add-public-key B yields A, B; --add-public-key B alone yields C, B.
    if (parser.isSet(publicKey))
        added.prepend(parser.value(publicKey));
    for (const QString& file : added) {
        const auto bytes = setforge::ReadPublicKeyFile(file, &error);
        if (!bytes)
            return cli.Fail(error);
        const signing::PublicKey key = signing::PublicKeyFromBytes(*bytes);
        // Adding a key that is already held succeeds and changes neither the list nor its order.
        if (!keys.contains(key))
            keys.append(key);
    }
    // Removal follows the additions, so a rotation fits in one run: with A stored, adding B and
    // removing A leaves B, which moves up to the first entry.
    for (const QString& id : parser.values(removePublicKey)) {
        const auto before = keys.size();
        keys.removeIf([&id](const signing::PublicKey& key) {
            return signing::FormatKeyId(key.keyId).compare(id, Qt::CaseInsensitive) == 0;
        });
        // An unchanged size means no key had that id. Repeating an id fails on its second turn,
        // since the first already removed the key.
        if (keys.size() == before)
            return cli.Fail(QStringLiteral("the launcher holds no key %1").arg(id));
    }
    // An empty list would make the launcher take unsigned updates, so it must be asked for by name
    // and cannot result from a removal.
    if (keysChange && keys.isEmpty() && !parser.isSet(noPublicKey))
        return cli.Fail(QStringLiteral("that would remove the last public key; to take unsigned "
                                       "updates, say so with --no-public-key"));
    // Has three states: nothing leaves the runner entry alone, empty bytes store "no runner", and
    // other bytes store a program.
    std::optional<QByteArray> runnerBytes;
    if (parser.isSet(runner)) {
        // Refused because an empty runner already has a meaning of its own, the one --no-runner
        // stores.
        if (parser.value(runner).isEmpty())
            return cli.Fail(QStringLiteral("--runner needs a program; --no-runner turns it off."));
        // The assignment is intended: it keeps the encoded bytes and tests in the same step
        // whether encoding succeeded.
        if (!(runnerBytes = shell::EncodeRunner(parser.value(runner), &error)))
            return cli.Fail(error);
    }
    // Assigning an empty array still gives the optional a value, so the entry is written below;
    // resetting it would skip the write.
    if (parser.isSet(noRunner))
        runnerBytes = QByteArray();
    const auto tokens = setforge::MakeTokens(stored, request, &error);
    if (!tokens)
        return cli.Fail(error);
    const auto record = shell::EncodeSettingsRecord(*tokens);
    if (!record)
        return cli.Fail(QStringLiteral("the settings are too long to store."));

    platform::ResourceArchiveWriter writer;
    // Starting from the launcher's own entries lets the ones this run does not name carry over,
    // such as the runner when only the address changes.
    if (!writer.LoadExisting(launcher, &error))
        return cli.Fail(error);
    // Written on every run, even if only a key changes; the tokens then still hold the stored
    // values.
    writer.Set(platform::ResourceType::RawData, platform::kSettingsResourceId, *record);
    // An empty list gets here only with --no-public-key, and then both key entries are removed.
    if (keysChange)
        setforge::StorePublicKeys(writer, keys);
    if (runnerBytes)
        writer.Set(platform::ResourceType::RawData, platform::kRunnerResourceId, *runnerBytes);
    // An entry of its own: launchers built before it ignore it, the settings record keeps its
    // layout.
    if (parser.isSet(staticHost))
        writer.Set(platform::ResourceType::RawData, platform::kServingResourceId,
                   QByteArray(update::kStaticHostMode));
    // Removing the entry is what restores the default, as a launcher without it fetches in
    // batches.
    if (parser.isSet(noStaticHost))
        writer.Remove(platform::ResourceType::RawData, platform::kServingResourceId);
    const QString target = parser.isSet(output) ? parser.value(output) : launcher;
    // Asked before writing, because without --output the target is the launcher itself and its
    // signature would already be gone.
    const bool wasSigned = setforge::IsSigned(launcher);
    // The warnings below come after this, so they are printed only once the target has been
    // written.
    if (!writer.WriteTo(launcher, target, &error))
        return cli.Fail(error);
    if (wasSigned)
        std::fprintf(stderr,
                     "setforge: warning: %s was signed; its signature is no longer valid and was "
                     "left out: sign %s again (configure first, then sign)\n",
                     qPrintable(launcher), qPrintable(target));
    if (keys.isEmpty() && !keysChange)
        keys = setforge::StoredPublicKeys(target, &error).value_or(QList<signing::PublicKey>());
    // Uses the merged address, so the warning also appears when the address was stored earlier and
    // this run merely removed the keys.
    if (const QString warning = setforge::PlainHttpWarning(tokens->serverAddress, !keys.isEmpty());
        !warning.isEmpty())
        std::fprintf(stderr, "setforge: warning: %s\n", qPrintable(warning));
    if (cli.verbose())
        std::fputs(qPrintable(setforge::Describe(*tokens)), stdout);
    // Warnings go to stderr and leave the exit code at 0, so a script has to read them there.
    return 0;
}
