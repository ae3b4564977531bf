/*
 * Scans the arguments once, before Qt exists, and either answers on standard output and hands back
 * an exit code, or installs the run log and lets the start go on.
 */
#include "CommandLine.h"

#include "LauncherVersion.h"

#include "platform/RunLog.h"

#include <cstdio>
#include <cstring>

namespace app {

namespace {

constexpr const char* kHelp =
    "Usage: launcher [options]\n"
    "Brings the game beside it up to date from its update server and starts it.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help.\n"
    "  --version      Show the version.\n"
    "  -v, --verbose  Copy the run log to standard error as well, and write what a\n"
    "                 Windows game and its runner (wine) print into the run log.\n"
    "\n"
    "The run log is $XDG_STATE_HOME/moravel-launcher/run.log\n"
    "(~/.local/state/moravel-launcher/run.log when XDG_STATE_HOME is unset).\n";

} // namespace

std::optional<int> HandleCommandLine(int argc, char** argv) {
    bool verbose = false;
    // The first help or version option ends the scan, so "-v --version" prints the version and
    // installs no log. Unknown arguments are passed over without a message.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("launcher %s\n", LAUNCHER_VERSION);
            return 0;
        }
        if (std::strcmp(arg, "--verbose") == 0 || std::strcmp(arg, "-v") == 0)
            verbose = true;
    }
    // The run log is written in every run; --verbose only adds the copy on stderr.
    platform::InstallRunLog(verbose);
    // Empty means carry on. The caller tests whether a value is present, so returning 0 here would
    // end the launcher.
    return std::nullopt;
}

} // namespace app
