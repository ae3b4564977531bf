// One update run as the launcher makes it, in a process of its own so that a test can kill it
// at any moment: update_child ADDRESS GAME_DIR. Exits 0 when the run ended.
#include "RecordingView.h"
#include "UpdateRunSupport.h"
#include "platform/Paths.h"
#include "update/local/DataFile.h"

#include <QCoreApplication>
#include <QDir>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString game = QString::fromLocal8Bit(argv[2]);
    QDir::setCurrent(game);
    platform::SetExecutablePathForTesting(game + "/launcher");
    testing_support::RecordingView view;
    update::DownloadSettings settings;
    settings.serverAddress = QString::fromLocal8Bit(argv[1]);
    settings.gameExecutable = "game";
    settings.view = &view;
    settings.texts = &testing_support::kStatusTexts;
    double last = update::ReadDataFile(update::DataFilePath(settings.gameExecutable));
    testing_support::RunToEnd(settings, &last);
    return 0;
}
