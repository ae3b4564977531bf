// publish: turns a game directory into the release the launcher updates from.
#include "DepotPrune.h"
#include "ManifestSigning.h"
#include "Publisher.h"
#include "ToolCommandLine.h"
#include "platform/FolderLink.h"
#include "platform/Terminal.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <optional>

// Turns the command line into one Options value and hands it to Publish, or, given --prune and a
// lone WEB_ROOT, only prunes the depot. Arguments, the launcher file and the signing key are all
// checked before Publish is called, so a mistake in them ends the run with the served release
// untouched. Signing, notes and progress reach Publish as callbacks that refer to locals of this
// function, which therefore have to live until it returns. Pruning, when asked for with a full
// publish, comes last and only after the publish succeeded.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tools::ToolCommandLine cli(
        QStringLiteral("publish"),
        QStringLiteral("Publishes GAME_DIR for the launcher: files.xml and one .bz2 per file in a "
                       "new release directory beside WEB_ROOT, which then becomes a link to it.\n"
                       "Point the web server at WEB_ROOT."));
    QCommandLineParser& parser = cli.parser();
    parser.addPositionalArgument(QStringLiteral("GAME_DIR"), QStringLiteral("The game directory."));
    parser.addPositionalArgument(QStringLiteral("WEB_ROOT"),
                                 QStringLiteral("The web root (a link to the served release)."));
    const QCommandLineOption critical(
        QStringLiteral("critical"),
        QStringLiteral("Files the launcher hashes at every start (glob, repeatable)."),
        QStringLiteral("glob"));
    const QCommandLineOption once(
        QStringLiteral("once"),
        QStringLiteral("Files written once and then left to the player (glob, repeatable)."),
        QStringLiteral("glob"));
    const QCommandLineOption launcher(
        QStringLiteral("launcher"),
        QStringLiteral("List this launcher executable as the launcher's own entry."),
        QStringLiteral("file"));
    const QCommandLineOption sign(
        QStringLiteral("sign"),
        QStringLiteral("Sign files.xml with this minisign secret key (minisign -G -W, no "
                       "password): writes files.xml.minisig beside it."),
        QStringLiteral("secret-key"));
    const QCommandLineOption expires(
        QStringLiteral("expires"),
        QStringLiteral("Players' launchers refuse this release once it is older than this "
                       "(for example 30d or 12h), so a server that holds players back is "
                       "noticed. Publish again before then."),
        QStringLiteral("age"));
    const QCommandLineOption leaveOut(
        QStringLiteral("leave-out-unusable"),
        QStringLiteral("Leave out dangling symbolic links, special and unreadable files (each "
                       "named on stderr) instead of failing."));
    const QCommandLineOption depot(
        QStringLiteral("depot"),
        QStringLiteral("Also publish a depot: files cut into content-defined chunks, each stored "
                       "once as a zstd frame in WEB_ROOT/chunks/, so launchers that know depots "
                       "fetch only the chunks they lack."));
    const QCommandLineOption depotOnly(
        QStringLiteral("depot-only"),
        QStringLiteral("Publish the depot without the .bz2 files of the game files (launchers "
                       "that know no depot cannot update from such a release)."));
    const QCommandLineOption zstdLevel(
        QStringLiteral("zstd-level"),
        QStringLiteral("zstd level of new chunks, 1 to 22 (default %1).")
            .arg(update::kDefaultChunkLevel),
        QStringLiteral("level"));
    const QCommandLineOption prune(
        QStringLiteral("prune"),
        QStringLiteral("Remove the chunks and chunk lists that no kept release names (the served "
                       "release and the one before it). With WEB_ROOT alone, only prune."));
    // Every option has to be registered before cli.Parse runs; the parser knows only those added
    // to it, and the isSet and value calls further down depend on that.
    cli.AddOption(depot);
    cli.AddOption(depotOnly);
    cli.AddOption(zstdLevel);
    cli.AddOption(prune);
    const QCommandLineOption outsideLinks(
        QStringLiteral("allow-outside-links"),
        QStringLiteral("Publish symbolic links to files outside GAME_DIR with their target's "
                       "content (by default such a link fails the publish, so that nothing "
                       "outside the game directory is published by mistake). Linked "
                       "directories are never followed; each is named on stderr."));
    cli.AddOption(leaveOut);
    cli.AddOption(outsideLinks);
    cli.AddOption(critical);
    cli.AddOption(expires);
    cli.AddOption(once);
    cli.AddOption(launcher);
    cli.AddOption(sign);
    // A value here is an exit code that ends the run; an empty optional means carry on.
    if (const auto code = cli.Parse(QCoreApplication::arguments()))
        return *code;

    const QStringList args = parser.positionalArguments();
    // Shared by the prune-only run and the prune after a publish. Returns an exit code, 0 for
    // success, so callers can return it or test it directly.
    auto pruneDepot = [&](const QString& webRoot) {
        QString error;
        if (!publish::PruneDepot(
                webRoot, [&](const QString& text) { cli.Note(text); }, &error))
            return cli.Fail(error);
        return 0;
    };
    // Here the single argument is WEB_ROOT, though in a full publish the first one is GAME_DIR.
    // The other publish options are not looked at on this path. One argument without --prune falls
    // through to the usage error.
    if (args.size() == 1 && parser.isSet(prune))
        return pruneDepot(args[0]);
    if (args.size() != 2)
        return cli.UsageError(QStringLiteral("give GAME_DIR and WEB_ROOT"));
    if (!QFileInfo(args[0]).isDir())
        return cli.Fail(QStringLiteral("%1: no such directory").arg(args[0]));
    publish::Options options;
    options.gameDir = args[0];
    options.webRoot = args[1];
    options.critical = parser.values(critical);
    options.once = parser.values(once);
    options.launcher = parser.value(launcher);
    options.leaveOutUnusable = parser.isSet(leaveOut);
    // --depot-only implies the depot, so turning the .bz2 files off can't leave a release with
    // neither form. Given together with --depot, it still wins: depot true, bz2 false.
    options.depot = parser.isSet(depot) || parser.isSet(depotOnly);
    options.bz2 = !parser.isSet(depotOnly);
    // Without the option the default level from Options stays. Text that is not a whole number,
    // such as "fast", leaves ok false and is refused just like 0 or 23.
    if (parser.isSet(zstdLevel)) {
        bool ok = false;
        options.zstdLevel = parser.value(zstdLevel).toInt(&ok);
        if (!ok || options.zstdLevel < 1 || options.zstdLevel > 22)
            return cli.UsageError(QStringLiteral("--zstd-level takes a level from 1 to 22"));
        // The level applies only to depot chunks, so it is refused, not silently ignored, when no
        // depot is being built.
        if (!options.depot)
            return cli.UsageError(QStringLiteral("--zstd-level needs --depot or --depot-only"));
    }
    options.allowOutsideLinks = parser.isSet(outsideLinks);
    if (!options.launcher.isEmpty())
        if (const auto code = cli.RequireReadableFile(options.launcher))
            return *code;
    // expiresAfter stays unset without the option, which means the release never expires. ParseAge
    // gives none for anything but a positive age, so "0d" ends in the usage error.
    if (parser.isSet(expires)) {
        options.expiresAfter = publish::ParseAge(parser.value(expires));
        if (!options.expiresAfter)
            return cli.UsageError(
                QStringLiteral("--expires takes a number of days or hours, like 30d or 12h"));
        if (!parser.isSet(sign))
            return cli.UsageError(
                QStringLiteral("--expires needs --sign: only signed releases can expire"));
    }
    // Declared outside the block because beforeSwitch captures it by reference and runs later,
    // inside Publish; moved into the if, it would be gone by then.
    std::optional<signing::SecretKey> key;
    if (parser.isSet(sign)) {
        QString error;
        key = publish::ReadSigningKey(parser.value(sign), &error);
        if (!key)
            return cli.Fail(error);
        // Checked only when there is both a launcher to list and a key to sign with. An empty
        // refusal means the two may be published together.
        if (!options.launcher.isEmpty())
            if (const QString refusal = publish::LauncherKeyRefusal(options.launcher, *key);
                !refusal.isEmpty())
                return cli.Fail(refusal);
        // Publish calls this on the finished release directory before the link is switched, so the
        // signature is in place when players first see the release. The key was tested above,
        // which makes the dereference valid.
        options.beforeSwitch = [&key](const QString& release, QString* error) {
            return publish::SignRelease(release, *key, error);
        };
    }
    options.note = [&](const QString& text) { cli.Note(text); };
    const bool verbose = cli.verbose();
    // Filled by the progress callback with the latest count. The closing note reads it only when
    // verbose, and verbose alone is enough to install that callback.
    int total = 0;
    // With stderr redirected to a file or pipe and no verbose flag, progress stays empty, which
    // keeps the rewritten counter line out of logs.
    if (verbose || platform::StandardErrorIsTerminal())
        options.progress = [&total](int done, int count) {
            total = count;
            // The carriage return without a newline makes each call overwrite the last, as "3 of
            // 10 files" becomes "4 of 10 files"; the newline comes at 10 of 10, so later messages
            // start on their own line.
            std::fprintf(stderr, "\r%d of %d files", done, count);
            if (done == count)
                std::fputc('\n', stderr);
        };
    QString error;
    if (!publish::Publish(options, &error))
        return cli.Fail(error);
    // The new release is already served at this point. A failing prune makes the exit code nonzero
    // but does not take the release back.
    if (parser.isSet(prune))
        if (const int code = pruneDepot(options.webRoot))
            return code;
    if (verbose)
        cli.Note(QStringLiteral("published %1 files; %2 now serves %3")
                     .arg(total)
                     .arg(options.webRoot, platform::FolderLinkTarget(options.webRoot)));
    return 0;
}
