// The launcher on the player's desktop: its entry in the applications menu and on the desktop,
// its icon under the icon theme, written from the real start-up; the entry's text itself.
#include "LauncherFixture.h"

#include "platform/DesktopEntry.h"
#include "shell/desktop/DesktopIntegration.h"
#include "shell/desktop/LauncherIcon.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPlatformSurfaceEvent>
#include <QTemporaryDir>

using namespace shell;

namespace {

// Checks which desktop files a launcher start leaves behind and how their text is formed. The
// fixture tests point HOME and XDG_DATA_HOME into a temporary directory, store settings in a copy
// of the launcher with Configure, then let CreateMainForms do the writing and read the results
// back from disk. Configure has to come before CreateMainForms, and a second start within one test
// needs TearDown, removal of the launcher copy and SetUp again. The plain tests call the platform
// functions directly, without a window.
class DesktopEntryTest : public LauncherFixture {};

TEST_F(DesktopEntryTest, DesktopEntryIsWrittenAtEveryStartUnlessSwitchedOff) {
    const QString desktop = dir.filePath("home/Desktop");
    const QString entry = desktop + "/Moravel Gaming.desktop";
    const QString data = dir.filePath("home/.local/share");
    const QString menuEntry = data + "/applications/moravel-launcher.desktop";
    struct Case {
        const char* name;
        QString shortcut, noShortcut;
        bool written;
    };
    // The entry is written only with a name and a switch of "0": "1" stops it despite the name,
    // and an empty name stops it despite the "0".
    const Case cases[] = {
        {"replaces a stale entry", "Moravel Gaming", "0", true},
        {"switched off", "Moravel Gaming", "1", false},
        {"no name", "", "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        // QFile::copy does not overwrite, so SetUp would fail while the old copy is there.
        QFile::remove(launcher);
        // Files from the case before would otherwise satisfy or break the existence checks of this
        // one.
        QDir(dir.filePath("home")).removeRecursively();
        SetUp();
        sink.clear(); // the previous window's run reported its unreachable server
        // Comes after SetUp, which creates the Desktop directory again. The text shows both
        // outcomes: replaced when the entry is written, untouched when it is not.
        testing_support::WriteAll(entry, "stale");
        Configure(c.shortcut, "game", c.noShortcut);
        CreateMainForms();
        EXPECT_TRUE(WindowMessages().empty());
        const QString text = QString::fromUtf8(testing_support::ReadAll(entry));
        if (!c.written) {
            EXPECT_EQ(text, "stale");
            EXPECT_FALSE(QFile::exists(menuEntry));
            EXPECT_FALSE(QDir(data + "/icons").exists());
            continue;
        }
        EXPECT_TRUE(text.contains("Name=Moravel Gaming\n"));
        EXPECT_TRUE(text.contains("Comment=Play Moravel Gaming\n"));
        EXPECT_TRUE(text.contains("Exec=\"" + launcher + "\"\n"));
        EXPECT_TRUE(text.contains("Icon=moravel-launcher\n"));
        EXPECT_TRUE(text.contains("StartupWMClass=Moravel Gaming\n"));
        // The directory carries a trailing slash, which QTemporaryDir's path lacks.
        EXPECT_TRUE(text.contains("Path=" + dir.path() + "/\n"));
        EXPECT_TRUE(QFileInfo(entry).isExecutable());
        // The same entry in the applications menu, under the id the application announces.
        EXPECT_EQ(QString::fromUtf8(testing_support::ReadAll(menuEntry)), text);
        // The skin's icon, at each size, beside it.
        const QImage skinIcon = LauncherIcon();
        EXPECT_EQ(skinIcon.size(), QSize(256, 256));
        // Unless the two pictures differ, the comparison with the installed file below could not
        // tell which one was used.
        EXPECT_NE(skinIcon, BuiltInIcon());
        for (int size : kIconSizes) {
            // The second placeholder occurs twice, so size 48 gives "48x48". A missing file loads
            // as a null image of size 0x0 and fails the size check.
            const QImage installed(
                QString("%1/icons/hicolor/%2x%2/apps/moravel-launcher.png").arg(data).arg(size));
            EXPECT_EQ(installed.size(), QSize(size, size)) << size;
        }
        // QImage's comparison also looks at the pixel format, and a PNG may load in another one
        // than the skin's icon has, so both sides are converted first.
        EXPECT_EQ(QImage(data + "/icons/hicolor/256x256/apps/moravel-launcher.png")
                      .convertToFormat(QImage::Format_ARGB32),
                  skinIcon.convertToFormat(QImage::Format_ARGB32));
        EXPECT_FALSE(MainForm->windowIcon().isNull());
    }
}

TEST_F(DesktopEntryTest, UnchangedEntriesAreNotRewrittenAndAPackWithoutIconUsesTheBuiltInOne) {
    const QString data = dir.filePath("home/.local/share");
    const QStringList files = {dir.filePath("home/Desktop/Moravel.desktop"),
                               data + "/applications/moravel-launcher.desktop",
                               data + "/icons/hicolor/48x48/apps/moravel-launcher.png"};
    Configure("Moravel");
    CreateMainForms();
    // Three days back, so that a rewrite, which sets the current time, cannot be mistaken for the
    // old date.
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    for (const QString& file : files) {
        QFile f(file);
        // ReadWrite does not truncate: the contents must stay as they were, or the next start
        // would rightly write them again. The file has to be open for its time to be set.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << file.toStdString();
        f.setFileTime(old, QFileDevice::FileModificationTime);
    }
    // A new start in the same directory, as the next launch of the game would be.
    auto restart = [&] {
        // Unlike the loop in the test above, this keeps the home directory, so the next start
        // finds the installed files. The launcher copy is fresh and needs Configure again.
        TearDown();
        QFile::remove(launcher);
        SetUp();
        sink.clear(); // the previous window's run reported its unreachable server
    };
    auto unchanged = [&] {
        for (const QString& file : files)
            if (QFileInfo(file).lastModified() != old)
                return false;
        return true;
    };
    restart();
    Configure("Moravel");
    CreateMainForms();
    EXPECT_TRUE(unchanged());

    // A pack without the icon: the built-in one everywhere.
    restart();
    Configure("Moravel");
    // The icon is removed after Configure, from the archive that already holds the settings.
    // Setting the path again follows the rewrite, as in the fixture's own helpers.
    platform::ResourceArchiveWriter writer;
    QString error;
    ASSERT_TRUE(writer.LoadExisting(launcher, &error));
    writer.Remove(platform::ResourceType::Picture, QString(kIconResourceName));
    ASSERT_TRUE(writer.WriteTo(launcher, launcher, &error));
    platform::SetExecutablePathForTesting(launcher);
    EXPECT_EQ(LauncherIcon(), BuiltInIcon());
    CreateMainForms();
    EXPECT_TRUE(WindowMessages().empty());
    // One changed file of the three is enough here; the picture comparison below shows that the
    // icon itself was replaced.
    EXPECT_FALSE(unchanged());
    EXPECT_EQ(QImage(data + "/icons/hicolor/256x256/apps/moravel-launcher.png")
                  .convertToFormat(QImage::Format_ARGB32),
              BuiltInIcon());
}

TEST(DesktopEntry, ExecIsQuotedAndValuesEscaped) {
    // In Exec a quote becomes \", a dollar sign \$ and a percent sign %%. A line break in a value
    // becomes a backslash and an n, so "Name\nInjected=1" stays one line and adds no key.
    const QString text = platform::DesktopEntryText(
        {"/games/my \"game\"/$launcher 100%", "Name\nInjected=1", "/games/", "c", "icon"});
    EXPECT_TRUE(text.contains("Exec=\"/games/my \\\"game\\\"/\\$launcher 100%%\"\n"));
    EXPECT_TRUE(text.contains("Name=Name\\nInjected=1\n"));
    EXPECT_FALSE(text.contains("\nInjected=1"));
    // The sixth field was left out above, so its key is absent; given below, it forms the last
    // line.
    EXPECT_FALSE(text.contains("StartupWMClass"));
    EXPECT_TRUE(platform::DesktopEntryText({"/l", "n", "/", "c", "icon", "Class\nInjected=1"})
                    .endsWith("StartupWMClass=Class\\nInjected=1\n"));
    // A slash would make the name a path into another directory, so it becomes an underscore.
    EXPECT_EQ(platform::DesktopFileName("a/b"), "a_b.desktop");
}

// Records, when the launcher's top-level gets its native window, whether the files a desktop
// shell looks up for it are there: the shell names the window from them as it maps.
class SurfaceCreationWatch : public QObject {
public:
    std::vector<QString> paths;
    int created = 0;
    std::vector<QString> missing;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        // Installed on the application, the filter sees events of all its objects; only a QWindow
        // gaining its native surface counts, not one losing it.
        if (event->type() == QEvent::PlatformSurface && object->isWindowType() &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated) {
            ++created;
            for (const QString& path : paths)
                if (!QFile::exists(path))
                    missing.push_back(path);
        }
        // False passes the event on, so watching does not alter the start-up.
        return false;
    }
};

TEST_F(DesktopEntryTest, FirstRunWritesTheEntryAndIconBeforeTheWindowExists) {
    const QString data = dir.filePath("home/.local/share");
    SurfaceCreationWatch watch;
    watch.paths = {data + "/applications/moravel-launcher.desktop",
                   data + "/icons/hicolor/48x48/apps/moravel-launcher.png",
                   data + "/icons/hicolor/256x256/apps/moravel-launcher.png"};
    ASSERT_FALSE(QDir(data).exists()); // a first run: nothing installed yet
    Configure("Moravel Gaming");
    qApp->installEventFilter(&watch);
    CreateMainForms();
    qApp->removeEventFilter(&watch);
    // With no surface seen, the empty list of missing files would prove nothing.
    EXPECT_GE(watch.created, 1);
    // The streamed part is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(watch.missing.empty()) << watch.missing.front().toStdString();
}

TEST(DesktopEntry, PathWithAControlCharacterWritesNoEntry) {
    QTemporaryDir dir;
    // Line feed, carriage return, tab, escape and the Unicode line separator: each is refused
    // outright rather than escaped, and no file is left.
    for (const char* path : {"/games/x\nExec=/bin/evil\n", "/games/x\rExec=/bin/evil",
                             "/games/tab\there", "/games/\x1b[0m", "/games/ls\u2028Exec=y"}) {
        const platform::DesktopEntry entry{QString::fromUtf8(path) + "/launcher", "Game",
                                           QString::fromUtf8(path), "c", "icon"};
        EXPECT_EQ(platform::WriteDesktopEntry(dir.path(), "game.desktop", entry, false),
                  platform::FileUpdate::Failed)
            << path;
        EXPECT_FALSE(QFile::exists(dir.filePath("game.desktop"))) << path;
    }
    // The same directory and file name with an ordinary path, space included, succeed, so the
    // failures above come from the characters.
    const platform::DesktopEntry plain{"/games/my game/launcher", "Game", "/games/my game/", "c",
                                       "icon"};
    EXPECT_EQ(platform::WriteDesktopEntry(dir.path(), "game.desktop", plain, false),
              platform::FileUpdate::Written);
}

} // namespace
