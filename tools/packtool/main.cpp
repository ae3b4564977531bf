// packtool: builds, lists and extracts image packs, and builds and splits animation strips.
#include "PackTool.h"
#include "ToolCommandLine.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>

// Arguments are sorted before any command runs: pictures with negative ids are lifted out ahead of
// the option parser, then the other ID=PNG words are split off, and what remains is the command
// with its positional arguments. Misuse returns through cli.UsageError, while a command that ran
// and failed returns through cli.Fail.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tools::ToolCommandLine cli(
        QStringLiteral("packtool"),
        QStringLiteral(
            "Commands:\n"
            "  pack OUT.pack ID=PNG...              build a pack file\n"
            "  pack --into LAUNCHER ID=PNG...       put pictures into a launcher's pack; the\n"
            "                                       launcher's other pictures stay unless\n"
            "                                       --replace is given\n"
            "  list FILE                            ids, bytes and sizes of a pack or a\n"
            "                                       launcher's pack\n"
            "  extract FILE DIR                     write a pack's pictures as DIR/ID.png\n"
            "  strip OUT.png FRAME.png...           build an animation strip\n"
            "  split STRIP.png N PREFIX             write the strip's N frames as "
            "PREFIX000.png...\n"
            "Picture sizes: -1 (background) 800x600; 50-52 and 150-152 (full check) 63x74;\n"
            "53-55 and 153-155 (Start) 201x40, or 201x2400 for a 60-frame strip."));
    QCommandLineParser& parser = cli.parser();
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("See above."),
                                 QStringLiteral("COMMAND ARGS..."));
    const QCommandLineOption into(QStringLiteral("into"),
                                  QStringLiteral("pack: the launcher to put the pictures into."),
                                  QStringLiteral("launcher"));
    const QCommandLineOption replace(
        QStringLiteral("replace"),
        QStringLiteral("pack --into: drop the launcher's pictures that are not given."));
    cli.AddOption(into);
    cli.AddOption(replace);

    // "-1=background.png" is a picture, not an option.
    QStringList arguments = QCoreApplication::arguments();
    QStringList pictures;
    const QRegularExpression picture(QStringLiteral("^-[0-9]+="));
    // Walking from the end keeps the indices still to be visited valid after takeAt, and prepend
    // restores the typed order. Index 0 is the program's name and is left alone.
    for (qsizetype i = arguments.size() - 1; i > 0; --i)
        if (picture.match(arguments[i]).hasMatch())
            pictures.prepend(arguments.takeAt(i));
    // A value here means the run ends now with that exit code; an empty result means carry on.
    if (const auto code = cli.Parse(arguments))
        return *code;
    QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return cli.UsageError(QStringLiteral("give a command"));
    const QString command = args.takeFirst();
    // Pictures keep their place among the other ID=PNG arguments.
    QStringList items;
    // An '=' anywhere makes a word a picture, whatever the command is, so a path containing one is
    // not seen as a positional argument.
    for (const QString& arg : args)
        if (arg.contains(QLatin1Char('=')))
            items << arg;
    items = pictures + items;
    // With the pictures gone, the size checks below count only real positional arguments: "pack
    // a.pack 50=x.png" leaves just "a.pack".
    args.erase(std::remove_if(args.begin(), args.end(),
                              [](const QString& a) { return a.contains(QLatin1Char('=')); }),
               args.end());

    if (command != QLatin1String("pack") && (parser.isSet(into) || parser.isSet(replace)))
        return cli.UsageError(QStringLiteral("--into and --replace belong to pack"));
    QString error;
    QString output;
    int code = 0;
    if (command == QLatin1String("pack")) {
        if (parser.isSet(replace) && !parser.isSet(into))
            return cli.UsageError(QStringLiteral("--replace needs --into"));
        if (parser.isSet(into)) {
            // The launcher is itself the target, so a leftover word such as OUT.pack is refused.
            // Pack then gets an empty output name and the launcher's path; the plain form below
            // does the reverse.
            if (!args.isEmpty())
                return cli.UsageError(QStringLiteral("pack --into takes only ID=PNG arguments"));
            if (const auto missing = cli.RequireReadableFile(parser.value(into)))
                return *missing;
            code =
                packtool::Pack(QString(), items, parser.value(into), parser.isSet(replace), &error);
        } else {
            if (args.size() != 1)
                return cli.UsageError(QStringLiteral("pack takes OUT.pack and ID=PNG arguments"));
            code = packtool::Pack(args[0], items, QString(), false, &error);
        }
    } else if (!items.isEmpty()) {
        // The pictures were already taken out of args, so without this check a stray one would be
        // dropped silently.
        return cli.UsageError(QStringLiteral("only pack takes ID=PNG arguments"));
    } else if (command == QLatin1String("list") && args.size() == 1) {
        code = packtool::List(args[0], &output, &error);
    } else if (command == QLatin1String("extract") && args.size() == 2) {
        code = packtool::Extract(args[0], args[1], &output, &error);
        // The list of written files is shown only in verbose mode; the extraction itself is the
        // same either way.
        if (!cli.verbose())
            output.clear();
    } else if (command == QLatin1String("strip") && args.size() >= 2) {
        code = packtool::Strip(args[0], args.mid(1), &error);
    } else if (command == QLatin1String("split") && args.size() == 3) {
        bool ok = false;
        // Only the number's form is checked here; zero and negative values are passed on to Split.
        const int n = args[1].toInt(&ok);
        if (!ok)
            return cli.UsageError(QStringLiteral("split: N must be a number, not %1").arg(args[1]));
        code = packtool::Split(args[0], n, args[2], &error);
    } else {
        // Known commands with a wrong argument count land here too, because the count is part of
        // each condition: "split s.png 4" has two arguments instead of three.
        return cli.UsageError(QStringLiteral("unknown command or wrong arguments: %1")
                                  .arg((QStringList{command} + args).join(' ')));
    }
    // The command's code only separates success from failure; the process exits with what cli.Fail
    // returns.
    if (code != 0)
        return cli.Fail(error);
    std::fputs(qPrintable(output), stdout);
    return 0;
}
