// Signed updates end to end: keys made by Debian's minisign, releases signed by the publisher
// (or by minisign), served by PHP's web server with download.php, fetched by the real update
// run. A launcher with a key installs only what that key signed; one without installs as before.
#include "ManifestSigning.h"
#include "MinisignTool.h"
#include "PhpServer.h"
#include "Publisher.h"
#include "RecordingView.h"
#include "TestFiles.h"
#include "UpdateRunFixture.h"
#include "UpdateRunSupport.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "platform/ModuleResources.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/ResourceArchiveWriter.h"
#include "signing/PublicKey.h"
#include "update/codec/ZstdPatch.h"
#include "update/core/LauncherStateNames.h"
#include "update/local/DataFile.h"
#include "update/local/ReleaseFile.h"
#include "update/manifest/EmbeddedSignature.h"
#include "update/manifest/ManifestDelta.h"
#include "update/run/DownloaderThread.h"
#include "update/trust/LauncherKey.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>

using namespace update;
using testing_support::MinisignKeyPair;
using testing_support::PhpServer;
using testing_support::ReadAll;
using testing_support::WriteAll;

namespace {

// The run log's lines: what the engine writes under the "launcher.update" category.
class RunLogCapture {
public:
    // Qt's message handler is a plain function pointer with no user data, so the object to write
    // to is handed to Handle() through the static `instance`. It is set before the handler is
    // installed, and only one capture can be active at a time.
    RunLogCapture() {
        std::lock_guard lock(mutex);
        instance = this;
        previous = qInstallMessageHandler(&Handle);
    }
    ~RunLogCapture() {
        // The old handler goes back first, without the lock held. A thread already inside Handle()
        // then either appends before the lock below is taken or finds `instance` null, so no line
        // is written into a destroyed list.
        qInstallMessageHandler(previous);
        std::lock_guard lock(mutex);
        instance = nullptr;
    }
    // Qt calls the handler on whichever thread logs, so reading takes the same lock as appending
    // and returns a joined copy.
    QString text() const {
        std::lock_guard lock(mutex);
        return lines.join('\n');
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        // While a capture is active, messages of other categories are dropped: they are neither
        // stored nor passed on to `previous`.
        std::lock_guard lock(mutex);
        if (instance && context.category && QByteArray(context.category) == "launcher.update")
            instance->lines << message;
        (void)type;
    }
    // Shared by all uses of the class: it guards both the static pointer and the `lines` of the
    // object it points to.
    static inline std::mutex mutex;
    static inline RunLogCapture* instance = nullptr;
    QtMessageHandler previous = nullptr;
    QStringList lines;
};

// The files below a directory with their contents (data.dat included).
std::map<QString, QByteArray> Tree(const QString& root) {
    // Keys are paths relative to `root`, so two snapshots of one directory compare with ==. Only
    // files are listed, hidden ones too; an empty directory leaves no trace in the map.
    std::map<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree[QDir(root).relativeFilePath(path)] = ReadAll(path);
    }
    return tree;
}

QByteArray Bzip2(const QByteArray& data) {
    QProcess bzip2;
    bzip2.start("bzip2", {"-c"});
    bzip2.write(data);
    // bzip2 reads standard input until it ends. Without closing the channel it would keep waiting
    // for more data and the wait below would run into its 30 seconds.
    bzip2.closeWriteChannel();
    EXPECT_TRUE(bzip2.waitForFinished(30000));
    return bzip2.readAllStandardOutput();
}

class SignedUpdateTest : public testing_support::UpdateRunFixture {
protected:
    QTemporaryDir source;      // the operator's game directory
    QTemporaryDir operatorDir; // keys and the launcher the operator publishes
    // Collects the lines of all runs in a test; RunLog() cuts off what came before the current
    // case.
    RunLogCapture log;
    // Null until the first Publish(), which creates it. ServerAddress(), StartCase() and
    // Requests() dereference it, so a test has to publish before it uses them.
    std::unique_ptr<PhpServer> server;
    // Two independent pairs: `keys` is the operator's usual one, `otherKeys` serves as the wrong
    // signer or, in the rotation test, as the new key.
    MinisignKeyPair keys, otherKeys;
    QStringList detachedStarts;

    // The release number of the served files.xml.
    std::uint64_t ServedRelease() {
        // Without a match the expectation fails and the empty capture converts to 0.
        const auto match = QRegularExpression("<files release=\"(\\d+)\"")
                               .match(QString::fromUtf8(ReadAll(web.filePath("files.xml"))));
        EXPECT_TRUE(match.hasMatch());
        return match.captured(1).toULongLong();
    }
    // The served files.xml without the signature it carries, as an older publisher wrote it.
    QByteArray ServedWithoutSignature() {
        const QByteArray served = ReadAll(web.filePath("files.xml"));
        const auto embedded = FindEmbeddedSignature(served);
        EXPECT_TRUE(embedded);
        // `signedLength` is the number of bytes before the signature, which are the bytes it
        // covers. If no signature is found, the expectation fails and the whole file is returned,
        // so the empty optional is not dereferenced.
        return served.left(embedded ? embedded->signedLength : served.size());
    }

    QString ServerAddress() const override { return server->address(); }

    // The host serves `manifest` as its files.xml, and no patches to another list.
    void ServeList(const QByteArray& manifest) {
        WriteAll(web.filePath("files.xml"), manifest);
        // A player with a kept list may rebuild the next one from a patch and not fetch files.xml
        // at all, so leftover patches would bypass `manifest`. files.xml.minisig is left alone: a
        // caller that needs a matching detached signature writes it after this call.
        QDir(web.filePath("files.xml.from")).removeRecursively();
    }

    void SetUp() override {
        UpdateRunFixture::SetUp();
        // A self-update's script is recorded, never run: it would end this process.
        platform::SetDetachedStarter(
            [this](const QString& program, const QStringList& args, const QString&) {
                // The lambda captures the fixture, which is why TearDown() has to clear the
                // starter. Returning true makes the run believe that the script started.
                detachedStarts << program + ' ' + args.join(' ');
                return true;
            });
        keys = testing_support::MakeMinisignKeys(operatorDir.filePath("keys"));
        otherKeys = testing_support::MakeMinisignKeys(operatorDir.filePath("other-keys"));
    }
    void TearDown() override {
        platform::SetDetachedStarter({});
        // The rotation test reads keys out of a launcher file; the reset keeps what was loaded
        // there from reaching the next test.
        platform::ResetModuleResources();
        UpdateRunFixture::TearDown();
    }

    // Calling it again with the same path overwrites the file, which is how the tests prepare a
    // further release.
    void MakeFile(const QString& relative, const QByteArray& content) {
        QDir(source.path()).mkpath(QFileInfo(relative).path());
        WriteAll(source.filePath(relative), content);
    }
    void MakeGame() {
        MakeFile("game", "#!/bin/sh\necho game\n");
        // Later releases and the forged content reuse these lengths with another letter, for
        // example 5000 times 'A' for 5000 times 'a'. The raw size then stays equal and only the
        // content tells the versions apart.
        MakeFile("data/a.txt", QByteArray(5000, 'a'));
        MakeFile("data/b.txt", QByteArray(7000, 'b'));
    }

    // Publishes the source directory; `sign` as `publish --sign` does, with the operator's key
    // (or `pair`'s).
    void Publish(bool sign, const QString& launcher = QString(),
                 const MinisignKeyPair* pair = nullptr,
                 std::optional<std::int64_t> expiresAfter = std::nullopt) {
        publish::Options options;
        options.gameDir = source.path();
        options.webRoot = web.path();
        options.launcher = launcher;
        options.expiresAfter = expiresAfter;
        QString error;
        // Declared outside the `if` because the hook below holds it by reference and is called
        // from within publish::Publish().
        std::optional<signing::SecretKey> key;
        if (sign) {
            key = publish::ReadSigningKey((pair ? *pair : keys).secretKey, &error);
            ASSERT_TRUE(key) << error.toStdString();
            // Signing happens inside the publish step, before the new release is switched in, so
            // that the release is already signed when it becomes the served one.
            options.beforeSwitch = [&key](const QString& release, QString* e) {
                return publish::SignRelease(release, *key, e);
            };
        }
        ASSERT_TRUE(publish::Publish(options, &error)) << error.toStdString();
        // QFile::copy() does not overwrite an existing file, so the copy left by an earlier
        // Publish() in the same test must go first.
        QFile::remove(web.filePath("download.php"));
        ASSERT_TRUE(QFile::copy(DOWNLOAD_PHP, web.filePath("download.php")));
        // The old server is destroyed before the new one is built; a plain assignment would have
        // both alive for a moment. The new server has a log of its own, so StartCase() must follow
        // Publish() for its offset to fit.
        server.reset();
        server = std::make_unique<PhpServer>(web.path());
        ASSERT_TRUE(server->started());
    }

    // Signs the served files.xml with minisign itself.
    void MinisignServed(const MinisignKeyPair& pair, const QStringList& options = {}) {
        // With the old file gone, a failed run cannot leave an earlier signature that passes for
        // the new one.
        QFile::remove(web.filePath("files.xml.minisig"));
        const auto run = testing_support::Minisign(
            QStringList{"-S", "-s", pair.secretKey, "-m", web.filePath("files.xml")} + options);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
    }

    // Turns the text of a minisign .pub file into the byte form that the run settings take and
    // that the rotation test stores as a launcher resource.
    QByteArray KeyBytes(const QString& publicKeyFile) {
        return signing::PublicKeyBytes(signing::ParsePublicKey(ReadAll(publicKeyFile)));
    }

    // nullopt stands for a launcher without a key, which differs from a key whose bytes are
    // damaged. The returned thread object lets the caller look at `exitCode` and `selfUpdated`.
    std::unique_ptr<TDownloaderThread> Run(std::optional<QByteArray> publicKey) {
        DownloadSettings settings = Settings();
        settings.publicKey = std::move(publicKey);
        return RunWith(settings);
    }

    void ExpectInstalled() {
        // Compares with the operator's directory as it is now, so a test must not change `source`
        // between publishing and this check.
        ExpectSameFilesAs(source.path());
        EXPECT_EQ(view.tag, 6) << log.text().toStdString();
        EXPECT_GT(lastTimestamp, 0.0);
        // The timestamp the run reported and the one stored in data.dat must agree exactly, since
        // later runs start from the stored one.
        EXPECT_EQ(ReadDataFile(DataFilePath("game")), lastTimestamp);
    }

    // Marks where the next run's requests and log lines begin.
    void StartCase() {
        // The message sink and the labels are emptied, while the server log and run log only grow
        // and are therefore cut by offset. Without this, a box or status from an earlier run could
        // satisfy or spoil the next check.
        sink.clear();
        view.labels.clear();
        requestsStart = server->log().size();
        logStart = log.text().size();
    }
    QString Requests() { return server->log().mid(requestsStart); }
    QString RunLog() const { return log.text().mid(logStart); }
    qsizetype requestsStart = 0, logStart = 0;

    // The run stopped before any download: the transfer-failure box and status, nothing
    // fetched but the manifest and its signature, the game directory as it was, and the
    // cause in the run log.
    void ExpectRefused(const std::map<QString, QByteArray>& before, const QString& cause,
                       const char* name) {
        // `before` has to be taken directly before the run. Comparing whole trees also catches a
        // changed data.dat, release file or kept manifest, not just game files.
        EXPECT_EQ(Tree(game.path()), before) << name;
        EXPECT_EQ(view.labels[StatusView::Label::Status], "Could not update files") << name;
        const auto boxes = sink.messages();
        // Fatal, because the next line indexes the first box.
        ASSERT_EQ(boxes.size(), 1u) << name;
        EXPECT_EQ(boxes[0].caption, "Unable to download...") << name;
        EXPECT_TRUE(view.buttonsEnabled) << name;
        const QString requests = Requests();
        // A plain substring, so a request for a patch or a signature of files.xml counts too. The
        // forged patch test needs that, as it makes no request for files.xml itself.
        EXPECT_TRUE(requests.contains("files.xml")) << name;
        // These are the two marks of a content download, a compressed file or the download script,
        // so neither may appear once the list is refused.
        EXPECT_FALSE(requests.contains(".bz2") || requests.contains("download.php"))
            << name << ": " << requests.toStdString();
        EXPECT_TRUE(RunLog().contains(cause))
            << name << ": expected \"" << cause.toStdString() << "\" in\n"
            << RunLog().toStdString();
    }
};

TEST_F(SignedUpdateTest, PublisherSignatureInstallsAndMinisignAcceptsIt) {
    MakeGame();
    Publish(true);

    // Given only -m, minisign looks for the signature in the same name with .minisig appended,
    // here the detached file beside files.xml.
    const auto check =
        testing_support::Minisign({"-V", "-p", keys.publicKey, "-m", web.filePath("files.xml")});
    EXPECT_EQ(check.code, 0) << check.err.toStdString();
    // The trusted comment names the newest timestamp of the manifest it signs.
    double newest = 0.0;
    QString newestText;
    auto stamps = QRegularExpression("timestamp=\"([0-9A-F]+)\"")
                      .globalMatch(QString::fromUtf8(ReadAll(web.filePath("files.xml"))));
    while (stamps.hasNext()) {
        const QString text = stamps.next().captured(1);
        // The attribute holds the bits of an IEEE double in hex: 41D0000000000000 has exponent
        // 0x41D - 1023 = 30 and so means 2^30 = 1073741824. Values are compared as doubles, but
        // the text is kept because the trusted comment must show the same digits.
        const quint64 bits = text.toULongLong(nullptr, 16);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (value > newest) {
            newest = value;
            newestText = text;
        }
    }
    // Without a timestamp `newestText` would be empty and the comment check below would prove
    // nothing about it.
    ASSERT_GT(newest, 0.0);
    EXPECT_TRUE(check.out.contains("Trusted comment: files.xml newest timestamp " + newestText))
        << check.out.toStdString();

    // The signature inside files.xml is one minisign itself accepts for the bytes before it.
    const QByteArray served = ReadAll(web.filePath("files.xml"));
    const auto embedded = FindEmbeddedSignature(served);
    ASSERT_TRUE(embedded) << served.toStdString();
    // The signed bytes and the signature are split into two files under matching names, the layout
    // in which minisign -V finds them.
    WriteAll(operatorDir.filePath("plain.xml"), served.left(embedded->signedLength));
    WriteAll(operatorDir.filePath("plain.xml.minisig"), embedded->text);
    const auto inside = testing_support::Minisign(
        {"-V", "-p", keys.publicKey, "-m", operatorDir.filePath("plain.xml")});
    EXPECT_EQ(inside.code, 0) << inside.err.toStdString();
    // minisign prints the trusted comment after verifying it, so this shows that the release
    // number is covered by the signature too.
    EXPECT_TRUE(inside.out.contains(", release " + QString::number(ServedRelease())))
        << inside.out.toStdString();

    StartCase();
    Run(KeyBytes(keys.publicKey));
    // The text after << is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(sink.messages().empty()) << sink.messages().front().text.toStdString();
    ExpectInstalled();
    EXPECT_FALSE(Requests().contains("minisig")) << "one GET carries manifest and signature";
    // The accepted release number is stored on the player's side; the replay tests depend on it
    // being there.
    EXPECT_EQ(ReadReleaseFile(ReleaseFilePath("game")), ServedRelease());
    const QString keyId =
        signing::FormatKeyId(signing::ParsePublicKey(ReadAll(keys.publicKey)).keyId);
    EXPECT_TRUE(log.text().contains("files.xml verified with key " + keyId))
        << log.text().toStdString();
}

TEST_F(SignedUpdateTest, PlainMinisignSignatureWithAnyCommentInstalls) {
    MakeGame();
    // Published unsigned, files.xml carries no signature inside, so the run has to fetch the
    // .minisig written below.
    Publish(false);
    // The first option set gives a trusted comment that mentions a release number in free text,
    // which must not be taken for the publisher's own. The second makes minisign use its legacy
    // signature format.
    for (const QStringList& options :
         {QStringList{"-t", "release 7, whatever the operator says"}, QStringList{"-l"}}) {
        MinisignServed(keys, options);
        // A fresh player: the game directory (the run's working directory) emptied.
        for (const QString& name :
             QDir(game.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            QFileInfo(game.filePath(name)).isDir()
                ? (void)QDir(game.filePath(name)).removeRecursively()
                : (void)QFile::remove(game.filePath(name));
        // Goes with the emptied directory: a value left from the first pass would let the "greater
        // than zero" check in ExpectInstalled() pass without a new install.
        lastTimestamp = 0.0;
        Run(KeyBytes(keys.publicKey));
        EXPECT_TRUE(sink.messages().empty()) << options.join(' ').toStdString();
        ExpectInstalled();
    }
}

TEST_F(SignedUpdateTest, BadOrMissingSignaturesAreRefusedWithNothingWritten) {
    MakeGame();
    Publish(true);
    const QByteArray embedded = ReadAll(web.filePath("files.xml"));
    const auto inside = FindEmbeddedSignature(embedded);
    ASSERT_TRUE(inside);
    // The detached cases serve files.xml as an older publisher wrote it, signed beside it.
    const QByteArray manifest = ServedWithoutSignature();
    ServeList(manifest);
    // Signed after the list was replaced, so this signature covers exactly `manifest` and forms
    // the valid starting point for each case.
    MinisignServed(keys);
    const QByteArray signature = ReadAll(web.filePath("files.xml.minisig"));
    // The damaged-key case passes only the first 41 bytes of this. That must be reported as damage
    // and not be treated as a launcher without a key.
    const QByteArray key = KeyBytes(keys.publicKey);
    // Signs the same served list with the other key and embeds the result. It overwrites
    // files.xml.minisig, so it must run after `signature` was read; the loop below puts the good
    // one back.
    const QByteArray otherKeyComment = [&] {
        MinisignServed(otherKeys);
        return EmbedSignature(manifest, ReadAll(web.filePath("files.xml.minisig")));
    }();

    // Each `serve` makes one change to a valid, detached-signed state that the loop has just
    // restored, so the expected cause can come only from that change.
    const struct {
        const char* name;
        std::function<void()> serve;
        QByteArray key;
        QString cause;
    } cases[] = {
        {"changed byte in files.xml",
         [&] {
             QByteArray changed = manifest;
             // Six is the length of size=" and so lands on the first digit. A 9 becomes 8 and
             // another digit becomes 9, for example 5120 to 9120, so the byte surely differs while
             // length and XML stay valid.
             const qsizetype at = changed.indexOf("size=\"") + 6;
             changed[at] = changed[at] == '9' ? '8' : '9';
             ServeList(changed);
         },
         key, "the signature does not match the signed file"},
        {"signature from another key", [&] { MinisignServed(otherKeys); }, key, "signed with key"},
        {"missing .minisig", [&] { QFile::remove(web.filePath("files.xml.minisig")); }, key,
         "files.xml.minisig could not be fetched: HTTP status 404"},
        {"truncated .minisig",
         [&] { WriteAll(web.filePath("files.xml.minisig"), signature.left(signature.size() / 2)); },
         key, "files.xml.minisig: Malformed signature"},
        {"oversized .minisig",
         [&] { WriteAll(web.filePath("files.xml.minisig"), signature + QByteArray(40000, '\n')); },
         key, "files.xml.minisig is larger than"},
        {"signed manifest without sha256",
         [&] {
             const QByteArray stripped = QString::fromUtf8(manifest)
                                             .remove(QRegularExpression(" sha256=\"[0-9a-fA-F]*\""))
                                             .toUtf8();
             // Makes sure the pattern matched; otherwise the case would serve the unchanged list.
             // Signing afterwards makes the signature valid, leaving the absent hashes as the only
             // reason to refuse.
             EXPECT_NE(stripped, manifest);
             ServeList(stripped);
             MinisignServed(keys);
         },
         key, "the signed files.xml gives no sha256 for"},
        {"damaged key in the launcher", [] {}, key.left(41),
         "the launcher's public key is damaged"},
        {"changed byte before the signature comment",
         [&] {
             QByteArray changed = embedded;
             const qsizetype at = changed.indexOf("size=\"") + 6;
             changed[at] = changed[at] == '9' ? '8' : '9';
             // The good .minisig for the plain list still lies beside this file. The expected
             // cause names the signature comment, so the run reports the failure of the signature
             // inside.
             ServeList(changed);
         },
         key, "files.xml's signature comment: the signature does not match the signed file"},
        {"entry added after the signature comment",
         [&] {
             // With an entry behind it, the comment no longer closes the file and does not count
             // as its signature. The run falls back to the .minisig, which is removed here, so the
             // expected cause is a 404.
             WriteAll(web.filePath("files.xml"),
                      embedded + "<normal path=\"x\" hash=\"" + QByteArray(32, '0') + "\"/>\r\n");
             QFile::remove(web.filePath("files.xml.minisig"));
         },
         key, "files.xml.minisig could not be fetched: HTTP status 404"},
        {"signature comment by another key", [&] { ServeList(otherKeyComment); }, key,
         "files.xml's signature comment: signed with key"},
        {"truncated signature comment",
         [&] {
             WriteAll(web.filePath("files.xml"),
                      EmbedSignature(manifest, inside->text.left(inside->text.size() / 2)));
         },
         key, "files.xml's signature comment: Malformed signature"},
    };
    for (const auto& c : cases) {
        // ServeList() does not touch the .minisig, so both files are restored before each case,
        // including one that the previous case deleted.
        ServeList(manifest);
        WriteAll(web.filePath("files.xml.minisig"), signature);
        c.serve();
        StartCase();
        const auto before = Tree(game.path());
        const auto run = Run(c.key);
        // No exit code is set: the launcher stays open after a refusal, unlike after a failed file
        // download.
        EXPECT_FALSE(run->exitCode) << c.name;
        ExpectRefused(before, c.cause, c.name);
    }
}

TEST_F(SignedUpdateTest, ReplayedOlderSignedManifestIsRefusedAndTheLauncherNotRolledBack) {
    // Release 1 with launcher L1, installed; the player's launcher is L1.
    const QString launcher = operatorDir.filePath("launcher");
    WriteAll(launcher, "launcher release 1");
    // The player already has the published launcher, so the run has no reason to replace it and
    // goes through to a full install.
    WriteAll(game.filePath("launcher"), "launcher release 1");
    MakeGame();
    Publish(true, launcher);
    Run(KeyBytes(keys.publicKey));
    ExpectInstalled();
    const QByteArray oldManifest = ReadAll(web.filePath("files.xml"));
    const QByteArray oldSignature = ReadAll(web.filePath("files.xml.minisig"));
    const double first = lastTimestamp;

    // Release 2 changes a file and the launcher; the player has both.
    WriteAll(launcher, "launcher release 2");
    WriteAll(game.filePath("launcher"), "launcher release 2");
    MakeFile("data/a.txt", QByteArray(5000, 'A'));
    Publish(true, launcher);
    Run(KeyBytes(keys.publicKey));
    ExpectInstalled();
    // The replay is older only if release 2 really carries a later timestamp; otherwise the rest
    // of the test would prove nothing.
    ASSERT_GT(lastTimestamp, first);

    // The server hands out release 1's manifest again, its signature intact.
    ServeList(oldManifest);
    WriteAll(web.filePath("files.xml.minisig"), oldSignature);
    StartCase();
    const auto before = Tree(game.path());
    const auto run = Run(KeyBytes(keys.publicKey));
    EXPECT_FALSE(run->exitCode);
    // The old list names launcher release 1, which differs from the player's. Accepting the list
    // would therefore show up as a self-update.
    EXPECT_FALSE(run->selfUpdated);
    ExpectRefused(before, "replayed files.xml refused", "replay");
    EXPECT_EQ(ReadAll(game.filePath("launcher")), "launcher release 2");
}

TEST_F(SignedUpdateTest, APatchThatRebuildsAForgedListIsRefusedLikeTheForgedList) {
    MakeGame();
    Publish(true);
    Run(KeyBytes(keys.publicKey));
    ExpectInstalled();
    const QByteArray kept = ReadAll(game.filePath(update::kKeptManifestName));
    // The patch path and the patch itself are both made from the kept list, so it must be byte for
    // byte the one that was served.
    ASSERT_EQ(kept, ReadAll(web.filePath("files.xml")));

    // The host offers a patch from the player's list to one with a size changed under the
    // signature.
    QByteArray forged = kept;
    const qsizetype at = forged.indexOf("size=\"") + 6;
    forged[at] = forged[at] == '9' ? '8' : '9';
    // The path is derived from the content of the kept list, which is where this player's next run
    // looks. `forged` still carries the original signature, which no longer fits its changed
    // digit.
    WriteAll(web.filePath(update::ManifestDeltaPath(kept)), update::MakeZstdPatch(kept, forged, 3));
    StartCase();
    const auto before = Tree(game.path());
    Run(KeyBytes(keys.publicKey));
    ExpectRefused(before, "files.xml's signature comment: the signature does not match",
                  "forged patch");
    // Shows that the refusal came after a successful rebuild and not because the patch was
    // ignored.
    EXPECT_TRUE(RunLog().contains("files.xml rebuilt from the kept one"));
    // In multiline mode $ matches at each line end, so requests for longer names such as
    // files.xml.minisig do not count as fetching the full list.
    EXPECT_FALSE(Requests().contains(
        QRegularExpression("GET /files\\.xml$", QRegularExpression::MultilineOption)));
    // The forged list must not replace the kept one, or the next run would start from it.
    EXPECT_EQ(ReadAll(game.filePath(update::kKeptManifestName)), kept);
}

TEST_F(SignedUpdateTest, RemovingTheNewestFileMakesANewerReleaseNotAReplay) {
    MakeGame();
    Publish(true);
    Run(KeyBytes(keys.publicKey));
    ExpectInstalled();
    // b.txt changes: it holds the newest timestamp, which data.dat records.
    MakeFile("data/b.txt", QByteArray(7000, 'B'));
    Publish(true);
    Run(KeyBytes(keys.publicKey));
    ExpectInstalled();
    const double recorded = lastTimestamp;

    // The operator removes b.txt: every timestamp left is older than data.dat's.
    ASSERT_TRUE(QFile::remove(source.filePath("data/b.txt")));
    Publish(true);
    // Judged by timestamps alone this list would look older than what the player has. The release
    // number, which grew, is what tells it from a replay.
    const std::uint64_t release = ServedRelease();
    StartCase();
    Run(KeyBytes(keys.publicKey));
    EXPECT_TRUE(sink.messages().empty()) << RunLog().toStdString();
    EXPECT_NE(view.labels[StatusView::Label::Status], "Could not update files")
        << RunLog().toStdString();
    EXPECT_EQ(view.labels[StatusView::Label::Status],
              "All files are up to date, You may start the game");
    EXPECT_EQ(ReadReleaseFile(ReleaseFilePath("game")), release);
    // The recorded timestamp stays at the removed file's value; accepting the release does not
    // lower it.
    EXPECT_EQ(lastTimestamp, recorded);
}

TEST_F(SignedUpdateTest, ReleaseThatChangesOnlyTheLauncherCannotBeRolledBack) {
    const QString launcher = operatorDir.filePath("launcher");
    WriteAll(launcher, "launcher release 1");
    WriteAll(game.filePath("launcher"), "launcher release 1");
    MakeGame();
    Publish(true, launcher);
    Run(KeyBytes(keys.publicKey));
    ExpectInstalled();
    const QByteArray oldManifest = ReadAll(web.filePath("files.xml"));
    const QByteArray oldSignature = ReadAll(web.filePath("files.xml.minisig"));

    // Release 2 changes nothing but the launcher: its newest file timestamp is release 1's.
    WriteAll(launcher, "launcher release 2");
    Publish(true, launcher);
    // The file timestamps of both releases are equal, so only this number separates them.
    const std::uint64_t second = ServedRelease();
    StartCase();
    const auto update = Run(KeyBytes(keys.publicKey));
    ASSERT_TRUE(update->selfUpdated) << RunLog().toStdString();
    // One recorded start stands for update.sh, which the fixture does not run; the lines below do
    // its work by hand.
    ASSERT_EQ(detachedStarts.size(), 1);
    // What update.sh does once the launcher has quit.
    ASSERT_TRUE(QFile::remove(game.filePath("launcher")));
    ASSERT_TRUE(QFile::rename(game.filePath("launcher.new"), game.filePath("launcher")));
    QFile::remove(game.filePath("update.sh"));
    // Checked before another run takes place: the number must already be stored by the run that
    // hands over to the new launcher, or the rollback below would have nothing to be compared
    // with.
    EXPECT_EQ(ReadReleaseFile(ReleaseFilePath("game")), second);

    // The server hands out release 1 again, both signatures intact.
    ServeList(oldManifest);
    WriteAll(web.filePath("files.xml.minisig"), oldSignature);
    StartCase();
    const auto before = Tree(game.path());
    const auto replay = Run(KeyBytes(keys.publicKey));
    EXPECT_FALSE(replay->selfUpdated);
    // The longer text, with "release" in it, pins the refusal to the release number and not to the
    // timestamp.
    ExpectRefused(before, "replayed files.xml refused: release", "launcher rollback");
    EXPECT_EQ(ReadAll(game.filePath("launcher")), "launcher release 2");
    // Still the single start from the real update, so the replay launched no script.
    EXPECT_EQ(detachedStarts.size(), 1);
}

TEST_F(SignedUpdateTest, SignatureInsideFilesXmlSurvivesAReleaseSwitchBetweenRequests) {
    MakeGame();
    Publish(true);
    const QByteArray firstSignature = ReadAll(web.filePath("files.xml.minisig"));
    MakeFile("data/a.txt", QByteArray(5000, 'A'));
    Publish(true);
    // A player fetched release 2's files.xml; by its second request the switch (or a cache)
    // hands out release 1's files.xml.minisig.
    WriteAll(web.filePath("files.xml.minisig"), firstSignature);
    StartCase();
    Run(KeyBytes(keys.publicKey));
    EXPECT_TRUE(sink.messages().empty()) << RunLog().toStdString();
    ExpectInstalled();
    EXPECT_FALSE(Requests().contains("minisig"));
}

TEST_F(SignedUpdateTest, ExpiredReleaseIsRefusedWithItsOwnText) {
    MakeGame();
    // Valid for 3600 seconds, so the first run falls well within the hour and installs normally.
    Publish(true, QString(), nullptr, 3600);
    Run(KeyBytes(keys.publicKey));
    ExpectInstalled();

    // The same release with its expiry passed: the publisher wrote a time an hour ahead, the
    // server serves a copy whose expiry lies in the past (re-signed, as an old release would be).
    const QByteArray manifest = ServedWithoutSignature();
    const QByteArray expired =
        QString::fromUtf8(manifest)
            .replace(QRegularExpression("expires=\"[^\"]+\""), "expires=\"2001-02-03T04:05:06Z\"")
            .toUtf8();
    // Guards against a pattern that matched nothing, which would leave the expiry an hour ahead.
    ASSERT_NE(expired, manifest);
    ServeList(expired);
    // The new signature fits the changed text, and the release is the one already installed.
    // Neither the signature nor the replay rule can then be the reason for refusal, only the
    // expiry.
    MinisignServed(keys);
    StartCase();
    const auto before = Tree(game.path());
    Run(KeyBytes(keys.publicKey));
    EXPECT_EQ(Tree(game.path()), before);
    const auto boxes = sink.messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Unable to download...");
    // The player sees the expiry time itself, exactly as the list writes it.
    EXPECT_TRUE(boxes[0].text.contains("expired on 2001-02-03T04:05:06Z"))
        << boxes[0].text.toStdString();
    EXPECT_EQ(view.labels[StatusView::Label::Status], "Could not update files");
}

TEST_F(SignedUpdateTest, RotatedKeyReachesPlayersThroughASelfUpdate) {
    // The player's launcher holds the old key only; the operator's new launcher holds both.
    auto launcherWith = [&](const QString& path, const QByteArray& program,
                            const QList<MinisignKeyPair>& pairs) {
        // The program bytes must exist first, because the writer loads the file, adds the key
        // resources and writes the result back to the same path.
        WriteAll(path, program);
        platform::ResourceArchiveWriter writer;
        QString error;
        ASSERT_TRUE(writer.LoadExisting(path, &error)) << error.toStdString();
        // The first key and the further one go into separate resources. A launcher with a single
        // key simply lacks the second, and `pairs` must not be empty.
        writer.Set(platform::ResourceType::RawData, platform::kPublicKeyResourceId,
                   KeyBytes(pairs[0].publicKey));
        if (pairs.size() > 1)
            writer.Set(platform::ResourceType::RawData, platform::kMorePublicKeysResourceId,
                       KeyBytes(pairs[1].publicKey));
        ASSERT_TRUE(writer.WriteTo(path, path, &error)) << error.toStdString();
    };
    auto keysOfInstalledLauncher = [&] {
        // The launcher file is swapped during the test, so what was loaded from the earlier one is
        // dropped before the keys are read.
        platform::ResetModuleResources();
        return LauncherPublicKey();
    };
    const QString launcher = operatorDir.filePath("launcher");
    launcherWith(game.filePath("launcher"), "launcher 1", {keys});
    launcherWith(launcher, "launcher 2", {keys, otherKeys});
    MakeGame();
    Publish(true, launcher); // still signed with the old key
    ASSERT_TRUE(Run(keysOfInstalledLauncher())->selfUpdated) << RunLog().toStdString();
    ASSERT_TRUE(QFile::remove(game.filePath("launcher")));
    ASSERT_TRUE(QFile::rename(game.filePath("launcher.new"), game.filePath("launcher")));
    // The run above ended in a self-update, so the install is checked only after this one, made
    // with the keys of the launcher that was swapped in.
    Run(keysOfInstalledLauncher());
    ExpectInstalled();

    // Releases are now signed with the new key only.
    MakeFile("data/a.txt", QByteArray(5000, 'A'));
    // The launcher file is the same as before, so this release brings no further self-update and
    // tests the second key alone.
    Publish(true, launcher, &otherKeys);
    StartCase();
    Run(keysOfInstalledLauncher());
    EXPECT_TRUE(sink.messages().empty()) << RunLog().toStdString();
    ExpectInstalled();
    const QString newId =
        signing::FormatKeyId(signing::ParsePublicKey(ReadAll(otherKeys.publicKey)).keyId);
    EXPECT_TRUE(RunLog().contains("verified with key " + newId)) << RunLog().toStdString();

    // A launcher that missed the rotation refuses, naming the key it holds.
    StartCase();
    const auto before = Tree(game.path());
    // The game is already up to date here, yet the list is refused: the signature counts even when
    // there is nothing to download.
    Run(KeyBytes(keys.publicKey));
    ExpectRefused(before, "signed with key", "old key only");
}

TEST_F(SignedUpdateTest, FileWhoseSha256DiffersWhileItsMd5MatchesIsRefused) {
    // What an MD5 collision would give an attacker: the signed manifest's MD5 fits the served
    // content, its SHA-256 does not. Without a key the SHA-256 is checked all the same.
    MakeGame();
    Publish(true);
    // As long as the real data/a.txt, which keeps the rawsize in the list correct.
    const QByteArray forged(5000, 'x');
    const QString md5 = QCryptographicHash::hash(forged, QCryptographicHash::Md5).toHex();
    const QByteArray bz2 = Bzip2(forged);
    QByteArray manifest = ServedWithoutSignature();
    // The four backslashes stand for one in the manifest, where the path reads data\a.txt. The
    // groups keep the text around the MD5 and the compressed size, so that only those two values
    // are replaced and the sha256 stays that of the real file.
    const QRegularExpression entry("(path=\"data\\\\a.txt\" hash=\")[0-9a-f]{32}(\" size=\")\\d+");
    QString text = QString::fromUtf8(manifest);
    const auto match = entry.match(text);
    ASSERT_TRUE(match.hasMatch()) << manifest.toStdString();
    text.replace(match.capturedStart(), match.capturedLength(),
                 match.captured(1) + md5 + match.captured(2) + QString::number(bz2.size()));
    manifest = text.toUtf8();
    // rawsize stays right: only the hashes tell the two contents apart.
    ServeList(manifest);
    WriteAll(web.filePath("data/a.txt.bz2"), bz2);
    // Signed after the edit, so the keyed run accepts the list and gets as far as checking the
    // downloaded content.
    MinisignServed(keys);

    // The first pass leaves neither data/a.txt nor data.dat behind, so the second one starts from
    // the same state and has to download the file again.
    for (const bool withKey : {true, false}) {
        StartCase();
        const auto run = Run(withKey ? std::optional(KeyBytes(keys.publicKey)) : std::nullopt);
        EXPECT_EQ(run->exitCode, 0) << withKey; // a failed download ends the launcher
        EXPECT_FALSE(QFile::exists(game.filePath("data/a.txt"))) << withKey;
        // No data.dat means the failed update is not recorded as done.
        EXPECT_FALSE(QFile::exists(DataFilePath("game"))) << withKey;
        EXPECT_TRUE(RunLog().contains("SHA-256")) << RunLog().toStdString();
        ExpectNoPartFiles();
    }
}

TEST_F(SignedUpdateTest, LauncherWithoutKeyInstallsAnUnsignedGame) {
    MakeGame();
    Publish(false);
    StartCase();
    Run(std::nullopt);
    EXPECT_TRUE(sink.messages().empty());
    ExpectInstalled();
    EXPECT_FALSE(Requests().contains("minisig")) << "a launcher without a key asks for nothing new";
}

} // namespace
