#include "update/sink/FileMD5.h"

#include "platform/FileError.h"
#include "platform/FileHandle.h"
#include "platform/MessageBox.h"

#include <openssl/evp.h>

#include <memory>

namespace update {

namespace {
struct MdFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
} // namespace

bool FileMD5(const QString& path, Md5& digest) {
    // The open never blocks: a FIFO planted at a manifest path must not hang the check.
    platform::FileHandle file = platform::FileHandle::OpenForReading(path);
    if (!file) {
        platform::ShowMessage(path, QString::number(platform::LastFileError()),
                              platform::MessageIcon::None);
        return false;
    }
    if (!file.IsRegular())
        return false;
    file.AdviseSequential();

    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return false;
    static thread_local unsigned char buffer[65536];
    for (;;) {
        const std::int64_t n = file.Read(reinterpret_cast<char*>(buffer), sizeof buffer);
        if (n <= 0)
            break; // a read error ends the file like its end does
        if (EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(n)) != 1)
            return false;
    }
    unsigned int length = 0;
    return EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) == 1 && length == digest.size();
}

} // namespace update
