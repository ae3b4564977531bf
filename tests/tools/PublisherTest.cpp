// The publish executable as an operator runs it: relative directories, refused names, what is
// left out, the entry attributes and the release switch.
#include "PublishSupport.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using testing_support::ReadAll;
using testing_support::RunPublish;
using testing_support::ServedReleaseProblem;
using testing_support::WriteAll;

namespace {

// Fixture for running the real publish program on a small game tree inside a temporary directory.
// A test builds the tree with makeGame, runs the program through RunPublish, then checks the exit
// code, the messages on standard error, the text of files.xml and, where a release is expected,
// the compressed files behind it. GoogleTest builds a new fixture object for each test, so tests
// share no directory, while the runs and table rows inside one test may build on what earlier ones
// left on disk.
class PublisherTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& relative) const { return dir.filePath(relative); }
    // The web root is a link to the current release, so this reads whatever is served at the time
    // of the call. Tests that compare before and after must therefore keep the returned text.
    QString manifest(const QString& web) const {
        return QString::fromUtf8(ReadAll(path(web) + "/files.xml"));
    }

    // Tests depend on these exact files: three entries are counted in files.xml, and the sizes 9
    // and 5 and the digests of "hello" are written out as expected values. A file added here
    // changes those counts. mkpath creates missing parents too, so a nested name such as
    // "case0/game" works.
    void makeGame(const QString& game) {
        QDir(path(game)).mkpath("config");
        QDir(path(game)).mkpath("system");
        WriteAll(path(game + "/config/settings.ini"), "volume=3\n");
        WriteAll(path(game + "/system/game"), "#!/bin/sh\necho game\n");
        // Adds the owner's run bit to the permissions the file already has. The exec="1" check
        // needs it, because a newly written file is not executable.
        QFile::setPermissions(path(game + "/system/game"),
                              QFile::permissions(path(game + "/system/game")) | QFile::ExeOwner);
        WriteAll(path(game + "/readme.txt"), "hello");
    }
};

TEST_F(PublisherTest, RelativeDirectoriesMeanWhatTheySay) {
    struct Case {
        const char* name;
        const char* workDir; // below the temporary directory
        const char* game;
        const char* web;
        const char* servedAt; // the web root, relative to the temporary directory
    };
    // Each row names the same layout in another way. workDir and servedAt are both appended to the
    // row's own caseN/ directory; in the third row the program runs in case2/game with "." and
    // "../web" and must serve from case2/web. Empty game and web strings select absolute paths.
    const Case cases[] = {
        {"plain names", "", "game", "web", "web"},
        {"trailing slashes", "", "game/", "web/", "web"},
        {"dot as the game directory", "game", ".", "../web", "web"},
        {"parent directories", "elsewhere", "../game", "../web", "web"},
        {"absolute", "", "", "", "web"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate tree for each row, so a release left by one row cannot satisfy the checks of
        // the next.
        const QString base = QStringLiteral("case%1/").arg(n++);
        makeGame(base + "game");
        // The row with parent directories starts the program here, so the directory has to exist
        // although it stays empty.
        QDir(path(base)).mkpath("elsewhere");
        // Tests the first character: an empty string is replaced by the absolute path of this
        // row's directory.
        const QString game = *c.game ? QString(c.game) : path(base + "game");
        const QString web = *c.web ? QString(c.web) : path(base + "web");
        const auto run = RunPublish(path(base + c.workDir), {game, web, "--critical", "system/*",
                                                             "--once", "config/*.ini"});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        const QString served = base + c.servedAt;
        const QString xml = manifest(served);
        // Entry paths are written with backslashes whatever the host uses. settings.ini matches
        // the --once pattern yet stays a normal entry, while the --critical pattern changes the
        // element name itself.
        EXPECT_TRUE(xml.contains(R"(<normal path="config\settings.ini")")) << xml.toStdString();
        EXPECT_TRUE(xml.contains(R"(once="once")"));
        EXPECT_TRUE(xml.contains(R"(<critical path="system\game")"));
        EXPECT_TRUE(xml.contains(R"(<normal path="readme.txt")"));
        // Entry paths start below the game directory. Had the argument's own directory name leaked
        // in, the entry would read game\config\settings.ini.
        EXPECT_FALSE(xml.contains("game\\config")) << xml.toStdString();
        EXPECT_EQ(ServedReleaseProblem(path(served)), "");
        EXPECT_TRUE(QFileInfo(path(served)).isSymLink());
    }
}

TEST_F(PublisherTest, EntriesCarryTheirDecodedSizeDigestAndRunBit) {
    makeGame("game");
    const auto run = RunPublish(dir.path(), {"game", "web"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, ""); // nothing to say when all went well
    const QString xml = manifest("web");
    // sha256 of "hello"
    EXPECT_TRUE(xml.contains(R"(path="readme.txt" hash="5d41402abc4b2a76b9719d911017c592" )"))
        << xml.toStdString();
    // The hash checked above is the MD5 of the five bytes of "hello", and rawsize and sha256
    // describe the same decoded bytes, not the .bz2. The closing "/>" in the pattern also pins
    // sha256 as the last attribute.
    EXPECT_TRUE(xml.contains(
        R"(rawsize="5" sha256="2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"/>)"));
    // Cuts out the text from an entry's path attribute to the end of its line, so a check cannot
    // match an attribute of another entry. It relies on one entry per line and does not see what
    // stands before path.
    const auto line = [&](const QString& path) {
        const auto start = xml.indexOf("path=\"" + path + "\"");
        return xml.mid(start, xml.indexOf('\n', start) - start);
    };
    EXPECT_TRUE(line("system\\game").contains(R"( exec="1")"));
    EXPECT_FALSE(line("readme.txt").contains("exec"));
    // "volume=3" is eight bytes and the newline makes nine.
    EXPECT_TRUE(line("config\\settings.ini").contains(R"(rawsize="9")"));
    EXPECT_EQ(ServedReleaseProblem(path("web")), "");
}

// The two names can exist side by side only on a case-sensitive file system; elsewhere the second
// write would replace the first and there would be no clash. The first publish provides a served
// release that the refusal must leave alone.
TEST_F(PublisherTest, NamesDifferingOnlyInCaseAreRefusedNamingBoth) {
    makeGame("game");
    ASSERT_EQ(RunPublish(dir.path(), {"game", "web"}).code, 0);
    const QString before = manifest("web");
    WriteAll(path("game/config/Data.txt"), "a");
    WriteAll(path("game/config/data.txt"), "b");
    const auto run = RunPublish(dir.path(), {"game", "web"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains("config/Data.txt")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("config/data.txt")) << run.err.toStdString();
    // The refused run must not have moved the link. The directory check that follows takes the
    // served release's name from the last part of the link's target, so any extra directory,
    // hidden ones included, fails it.
    EXPECT_EQ(manifest("web"), before);
    // Nothing half-built is left among the releases (beside the recent lists they patch from).
    EXPECT_EQ(
        QDir(path("web.releases")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList({QFileInfo(path("web")).symLinkTarget().section('/', -1), "manifests"}));
}

// Names that Linux holds and Windows does not would fail the install of most players: the
// publish fails naming the file and the reason, and the served release stays as it was.
TEST_F(PublisherTest, NamesWindowsCannotHoldAreRefused) {
    makeGame("game");
    ASSERT_EQ(RunPublish(dir.path(), {"game", "web"}).code, 0);
    const QString before = manifest("web");
    // says quotes the one path component at fault, which may be a directory: for "maps/old /x.map"
    // it is "old ", while the message still begins with the whole relative path.
    const struct {
        const char* file;
        const char* says;
    } cases[] = {
        {"CON", "\"CON\" is a device name on Windows"},
        {"config/aux.txt", "\"aux.txt\" is a device name on Windows"},
        {"maps/what?.map", "\"what?.map\" holds a character Windows does not allow"},
        {"maps/a<b", "\"a<b\" holds a character Windows does not allow"},
        {"readme.", "\"readme.\" ends with a dot or a space"},
        {"maps/old /x.map", "\"old \" ends with a dot or a space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // For a file directly in the game directory path() gives ".", which already exists, so the
        // call does no harm there.
        QDir(path("game")).mkpath(QFileInfo(c.file).path());
        WriteAll(path("game/") + c.file, "x");
        const auto run = RunPublish(dir.path(), {"game", "web"});
        EXPECT_EQ(run.code, 1);
        EXPECT_TRUE(
            run.err.contains(QString(c.file) + ": Windows cannot hold this name (" + c.says))
            << run.err.toStdString();
        // Compared after each refusal, so no row may change what is served.
        EXPECT_EQ(manifest("web"), before);
        // Without this the next row could be refused because of this row's file instead of its
        // own.
        QFile::remove(path("game/") + c.file);
    }
}

TEST_F(PublisherTest, WebRootAndLauncherInsideTheGameAreLeftOutAndSaidSo) {
    makeGame("game");
    WriteAll(path("game/launcher"), "launcher build 1");
    for (int round = 0; round < 2; ++round) { // the second round sees the first one's output
        SCOPED_TRACE(round);
        // The program runs inside the game directory, so "www" and the releases kept beside it are
        // part of the tree being published. Both must be skipped, or the second round would
        // publish the first round's output.
        const auto run = RunPublish(path("game"), {".", "www", "--launcher", "launcher"});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("left out of the game files: the web root"))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("listed as the launcher's own entry"))
            << run.err.toStdString();
        const QString xml = manifest("game/www");
        EXPECT_TRUE(xml.contains(R"(<self path="launcher" hash=")")) << xml.toStdString();
        // The launcher lies in the game directory and is also named by --launcher. It may appear
        // as the self entry but not a second time as a normal file.
        EXPECT_EQ(xml.count("path=\"launcher\""), 1) << xml.toStdString();
        EXPECT_FALSE(xml.contains("www")) << xml.toStdString();
        EXPECT_FALSE(xml.contains(".bz2")) << xml.toStdString();
        // Just the files from makeGame; the launcher's self entry is not part of this count.
        EXPECT_EQ(xml.count("<normal") + xml.count("<critical"), 3) << xml.toStdString();
        EXPECT_EQ(ServedReleaseProblem(path("game/www")), "");
    }
    EXPECT_EQ(testing_support::ServedFile(path("game/www"), "launcher"), "launcher build 1");
}

TEST_F(PublisherTest, UnusableFilesFailNamingThemOrAreLeftOutWhenAsked) {
    // make creates the unusable file, since a link and a pipe need different calls, and returns
    // whether that worked. The pipe has no writer, so a program that simply opened it for reading
    // would wait instead of failing. says is expected in both the refusal and the later note about
    // leaving the file out.
    const struct {
        const char* name;
        const char* file; // below the game directory
        std::function<bool(const QString&)> make;
        const char* says;
    } cases[] = {
        {"dangling link", "fonts/missing.ttf",
         [](const QString& p) { return QFile::link("/usr/share/fonts/none/missing.ttf", p); },
         "a symbolic link to /usr/share/fonts/none/missing.ttf, which does not exist"},
        {"FIFO", "data/pipe", [](const QString& p) { return ::mkfifo(qPrintable(p), 0644) == 0; },
         "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous row's unusable file and its published files.xml; the check after
        // the refused run needs files.xml to be absent.
        QDir(path("game")).removeRecursively();
        QDir(path("www")).removeRecursively();
        makeGame("game");
        QDir(path("game")).mkpath(QFileInfo(c.file).path());
        ASSERT_TRUE(c.make(path("game/") + c.file));

        const auto refused = RunPublish(dir.path(), {"game", "www"});
        EXPECT_NE(refused.code, 0);
        EXPECT_TRUE(refused.err.contains(QString(c.file) + ": " + c.says))
            << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains("--leave-out-unusable")) << refused.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("www/files.xml")));

        // The same tree again, so the option alone turns the refusal into a success with a note.
        const auto leftOut = RunPublish(dir.path(), {"--leave-out-unusable", "game", "www"});
        ASSERT_EQ(leftOut.code, 0) << leftOut.err.toStdString();
        EXPECT_TRUE(
            leftOut.err.contains(QString("left out of the game files: ") + c.file + ", " + c.says))
            << leftOut.err.toStdString();
        // Three entries show that the unusable file was dropped and nothing else with it.
        EXPECT_EQ(manifest("www").count("<normal") + manifest("www").count("<critical"), 3);
        EXPECT_EQ(ServedReleaseProblem(path("www")), "");
    }
}

// A link leading out of the game directory would publish whatever it points at (a key, a
// password file) to every player: it fails the publish unless asked for. A linked directory is
// never followed, and said so.
TEST_F(PublisherTest, LinksOutOfTheGameDirectoryAreRefusedUnlessAllowed) {
    makeGame("game");
    QDir(path("outside")).mkpath(".");
    WriteAll(path("outside/secret"), "secret\n");
    QDir(path("outside")).mkpath("maps");
    WriteAll(path("outside/maps/tile.dat"), "tile\n");
    // A relative link is resolved from the directory holding it: from game/config, two steps up
    // lead to the temporary directory and its outside/secret. The link to settings.ini stays
    // inside the game and needs no permission.
    ASSERT_TRUE(QFile::link("../../outside/secret", path("game/config/texture.dat")));
    ASSERT_TRUE(QFile::link("settings.ini", path("game/config/same.ini")));
    ASSERT_TRUE(QFile::link("../outside/maps", path("game/maps")));

    const auto refused = RunPublish(dir.path(), {"game", "www"});
    EXPECT_NE(refused.code, 0);
    // The message gives the full path of the target, not the relative text stored in the link.
    EXPECT_TRUE(refused.err.contains("config/texture.dat: a link to " + path("outside/secret")))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("--allow-outside-links")) << refused.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("www/files.xml")));

    const auto allowed = RunPublish(dir.path(), {"--allow-outside-links", "game", "www"});
    ASSERT_EQ(allowed.code, 0) << allowed.err.toStdString();
    const QString xml = manifest("www");
    EXPECT_TRUE(xml.contains("path=\"config\\texture.dat\""));
    EXPECT_TRUE(xml.contains("path=\"config\\same.ini\"")); // inside: published as content
    // tile.dat exists only behind the linked directory, so its absence shows that
    // --allow-outside-links covers links to files and does not make the program follow
    // directories.
    EXPECT_FALSE(xml.contains("tile.dat"));
    EXPECT_TRUE(allowed.err.contains("left out of the game files: maps, a link to the directory"))
        << allowed.err.toStdString();
    EXPECT_EQ(ServedReleaseProblem(path("www")), "");
}

TEST_F(PublisherTest, TheLaunchersOwnStateFilesAreLeftOutAndSaidSo) {
    makeGame("game");
    // Place matters for some names: update.sh is held back at the top but published from config.
    // The .moravel-part ending is held back in both directories tried here.
    const struct {
        const char* file;
        bool published;
    } files[] = {
        {"system/data.dat", false}, // beside the game program
        {"system/release.dat", false},
        {"config/data.dat", false}, // where another setting of the launcher would keep it
        {"release.dat", false},
        {"system/data.chunks", false},
        {"system/data.manifest", false},
        {".moravel-resume/0123456789abcdef0123456789abcdef01234567.meta", false},
        {"config/.moravel-resume", true}, // only the one in the game directory is the launcher's
        {".launcher.lock", false},
        {"update.sh", false},
        {"launcher.new", false},
        {"config/update.sh", true},
        {"system/game.moravel-part", false},
        {"config/settings.ini.moravel-part", false},
    };
    // The other rows lie in directories that makeGame creates. Here the name is a directory
    // holding a file, while config/.moravel-resume is written as a plain file.
    QDir(path("game")).mkpath(".moravel-resume");
    for (const auto& f : files)
        WriteAll(path("game/") + f.file, "state");
    const auto run = RunPublish(dir.path(), {"game", "www"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QString xml = manifest("www");
    for (const auto& f : files) {
        // The quotes on both sides make the match exact: path="release.dat" does not match the
        // entry system\release.dat.
        const QString entry = QString("path=\"%1\"").arg(QString(f.file).replace('/', '\\'));
        EXPECT_EQ(xml.contains(entry), f.published) << f.file;
        // Being absent from files.xml and being reported must go together, so a file dropped
        // silently fails, and so does a published one reported as left out.
        EXPECT_EQ(run.err.contains(QString("left out of the game files: ") + f.file), !f.published)
            << f.file << ": " << run.err.toStdString();
    }
    EXPECT_EQ(ServedReleaseProblem(path("www")), "");
}

TEST_F(PublisherTest, RepublishKeepsUnchangedFilesAndServerFilesAndSwitchesWhole) {
    makeGame("game");
    ASSERT_EQ(RunPublish(dir.path(), {"game", "web"}).code, 0);
    // Written through the link into the first release, as an operator would do. It belongs to no
    // game file, so the next publish has to carry it over.
    WriteAll(path("web/download.php"), "<?php // the operator's copy");
    // Resolves the link to the release directory itself. The path keeps naming the first release
    // after the link has moved on.
    const QString first = QFileInfo(path("web")).canonicalFilePath();
    const QString firstXml = manifest("web");
    const QByteArray firstBytes = ReadAll(path("web/files.xml"));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path("web/readme.txt.bz2")).constData(), &before), 0);

    WriteAll(path("game/config/settings.ini"), "volume=11\n");
    QFile::remove(path("game/system/game"));
    ASSERT_EQ(RunPublish(dir.path(), {"game", "web"}).code, 0);
    const QString second = QFileInfo(path("web")).canonicalFilePath();
    EXPECT_NE(second, first);
    EXPECT_EQ(ServedReleaseProblem(path("web")), "");
    const QString xml = manifest("web");
    // Returns the attribute from its name up to, but without, the closing quote. The text
    // timestamp=" is 11 characters long, so the search for that quote starts at the first
    // character of the value.
    const auto timestampOf = [](const QString& xml, const QString& path) {
        const auto start = xml.indexOf("timestamp=\"", xml.indexOf("path=\"" + path + "\""));
        return xml.mid(start, xml.indexOf('"', start + 11) - start);
    };
    EXPECT_EQ(timestampOf(xml, "readme.txt"), timestampOf(firstXml, "readme.txt"));
    // Strictly greater, so an unchanged timestamp on a changed file fails. The values are compared
    // as text, which matches their order as numbers while they have equally many digits.
    EXPECT_GT(timestampOf(xml, "config\\settings.ini"),
              timestampOf(firstXml, "config\\settings.ini"));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path("web/readme.txt.bz2")).constData(), &after), 0);
    // The same inode number means both releases hold hard links to one file.
    EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged file is linked, not compressed again";
    // The file was deleted from the game, so its .bz2 must not be carried over the way
    // download.php is.
    EXPECT_FALSE(QFile::exists(path("web/system/game.bz2")));
    EXPECT_EQ(ReadAll(path("web/download.php")), "<?php // the operator's copy");
    // The replaced release stays (downloads may still run from it) and is unchanged.
    EXPECT_EQ(ReadAll(first + "/files.xml"), firstBytes);

    // A third run with nothing changed: the first release is now two behind and must go, while the
    // second must survive.
    ASSERT_EQ(RunPublish(dir.path(), {"game", "web"}).code, 0);
    EXPECT_FALSE(QFileInfo::exists(first)) << "only the release just replaced is kept";
    EXPECT_TRUE(QFileInfo::exists(second));
}

TEST_F(PublisherTest, AnEarlierPlainWebRootBecomesALinkAndKeepsItsFiles) {
    makeGame("game");
    // Here the web root starts as an ordinary directory with files in it, so it has to be replaced
    // by a link without losing them.
    QDir(dir.path()).mkpath("web");
    WriteAll(path("web/download.php"), "<?php");
    WriteAll(path("web/index.html"), "hi");
    const auto run = RunPublish(dir.path(), {"game", "web"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("becomes a link")) << run.err.toStdString();
    EXPECT_TRUE(QFileInfo(path("web")).isSymLink());
    EXPECT_EQ(ReadAll(path("web/download.php")), "<?php");
    EXPECT_EQ(ReadAll(path("web/index.html")), "hi");
    EXPECT_EQ(ServedReleaseProblem(path("web")), "");
}

TEST_F(PublisherTest, BadArgumentsAreRefused) {
    makeGame("game");
    WriteAll(path("afile"), "x");
    struct Case {
        const char* name;
        QStringList args;
        int code;
        const char* message;
    };
    // Code 2 stands for a command line that cannot be understood, code 1 for one that can but
    // names unusable paths. In the fourth row the game directory lies inside the web root, the
    // reverse of the nesting that is allowed.
    const Case cases[] = {
        {"missing game directory", {"nogame", "web"}, 1, "nogame: no such directory"},
        {"missing launcher",
         {"game", "web", "--launcher", "nolauncher"},
         1,
         "nolauncher: no such file"},
        {"web root is a file", {"game", "afile"}, 1, "is a file"},
        {"web root holds the game", {"game/config", "game"}, 1, "inside the web root"},
        {"one directory only", {"game"}, 2, "give GAME_DIR and WEB_ROOT"},
        {"unknown option", {"--frobnicate", "game", "web"}, 2, "frobnicate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = RunPublish(dir.path(), c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_EQ(run.out, "");
        // All rows share one tree, so this also shows that no earlier refusal created the web
        // root.
        EXPECT_FALSE(QFileInfo::exists(path("web")));
    }
}

} // namespace
