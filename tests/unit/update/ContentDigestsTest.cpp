// A file's MD5 and SHA-256 taken as it is written, on the writer's thread or a thread of their
// own: the same digests either way, whatever the number of buffers.
#include "update/sink/ContentDigests.h"

#include "CoreTestFiles.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

TEST(ContentDigests, AreTheDigestsOfTheWholeContentOnEitherThread) {
    const QByteArray content = testing_support::SeededBytes(3 << 20, 7);
    const struct {
        const char* name;
        qsizetype piece; // 0: nothing added
    } cases[] = {
        {"nothing", 0}, {"one buffer", 3 << 20}, {"many more buffers than it queues", 4096}};
    for (const bool ownThread : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (ownThread ? ", own thread" : ", writer's thread"));
            const QByteArray whole = c.piece ? content : QByteArray();
            update::ContentDigests digests(ownThread);
            ASSERT_TRUE(digests.ok());
            for (qsizetype at = 0; c.piece && at < whole.size(); at += c.piece)
                digests.Add(whole.mid(at, c.piece));
            update::Sha256 sha256{};
            update::Md5 md5{};
            digests.Finish(&sha256, &md5);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(sha256.data()), 32),
                      QCryptographicHash::hash(whole, QCryptographicHash::Sha256));
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(md5.data()), 16),
                      QCryptographicHash::hash(whole, QCryptographicHash::Md5));
        }
}

} // namespace
