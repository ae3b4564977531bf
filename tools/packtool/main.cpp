// packtool: builds and lists image packs, and builds and splits animation strips.
#include "PackTool.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

const char* const kUsage =
    "usage:\n"
    "  packtool pack OUT.pack ID=PNG...            build a pack file\n"
    "  packtool pack --into LAUNCHER ID=PNG...     store the pack in a launcher\n"
    "  packtool list FILE                          ids and sizes of a pack or a launcher's pack\n"
    "  packtool strip OUT.png FRAME.png...         build an animation strip\n"
    "  packtool split STRIP.png N PREFIX           write the strip's N frames as "
    "PREFIX000.png...\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return Usage();
    const QString command = args[0];
    QString error;
    QString output;
    int code = 0;
    if (command == QLatin1String("pack") && args.size() >= 3) {
        if (args[1] == QLatin1String("--into"))
            code = args.size() >= 4 ? packtool::Pack(QString(), args.mid(3), args[2], &error)
                                    : Usage();
        else
            code = packtool::Pack(args[1], args.mid(2), QString(), &error);
    } else if (command == QLatin1String("list") && args.size() == 2) {
        code = packtool::List(args[1], &output, &error);
    } else if (command == QLatin1String("strip") && args.size() >= 3) {
        code = packtool::Strip(args[1], args.mid(2), &error);
    } else if (command == QLatin1String("split") && args.size() == 4) {
        bool ok = false;
        const int n = args[2].toInt(&ok);
        code = ok ? packtool::Split(args[1], n, args[3], &error) : Usage();
    } else {
        return Usage();
    }
    if (code != 0 && !error.isEmpty())
        std::fprintf(stderr, "packtool: %s\n", qPrintable(error));
    std::fputs(qPrintable(output), stdout);
    return code;
}
