#include "update/status/RunContext.h"

#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "update/core/UpdateLog.h"

#include <curl/curl.h>

#include <utility>

namespace update {

namespace {

// The settings as the run keeps them: the texts live in the run's own copy, never behind a
// pointer into the window.
DownloadSettings WithoutTexts(DownloadSettings s) {
    s.texts = nullptr;
    return s;
}

} // namespace

RunContext::RunContext(const DownloadSettings& s, double* timestamp)
    : settings(WithoutTexts(s)), lastTimestamp(timestamp), pending(s.view),
      texts_(std::make_shared<const QStringList>(s.texts ? *s.texts : QStringList())) {}

QString RunContext::StatusText(Message message) const {
    std::shared_ptr<const QStringList> texts;
    {
        std::lock_guard guard(textsLock_);
        texts = texts_;
    }
    const int id = static_cast<int>(message);
    if (id < 0 || id >= texts->size())
        throw platform::Exception(QStringLiteral("List index out of bounds (%1)").arg(id));
    return texts->at(id);
}

void RunContext::SetTexts(const QStringList& texts) {
    auto copy = std::make_shared<const QStringList>(texts);
    std::shared_ptr<const QStringList> old;
    {
        std::lock_guard guard(textsLock_);
        old = std::exchange(texts_, copy);
    }
    // A file's line set in the old language and not shown yet would be shown after the window
    // changed its language, and stay until the next file: it changes language with it.
    const int id = static_cast<int>(Message::Downloading);
    if (id < old->size() && id < copy->size())
        pending.RewriteStatusText([&](const QString& line) {
            return line.startsWith(old->at(id)) ? copy->at(id) + line.mid(old->at(id).size())
                                                : line;
        });
}

bool RunContext::Fail(const QString& text) {
    qCWarning(lcUpdate).noquote() << "phase failed:" << text;
    pending.SetStatusId(TagOf(Message::Failed));
    platform::ShowMessage(text, QStringLiteral("Unable to download..."),
                          platform::MessageIcon::Error);
    pending.SetStatusText(StatusText(Message::Failed)).Publish();
    return false;
}

bool RunContext::FailShown() {
    qCWarning(lcUpdate) << "phase failed (cause shown in its own box)";
    pending.SetStatusId(TagOf(Message::Failed))
        .SetStatusText(StatusText(Message::Failed))
        .Publish();
    return false;
}

QString PrintableAnswer(const QByteArray& answer, qsizetype limit) {
    const QString text = QString::fromUtf8(answer).trimmed();
    for (const QChar c : text)
        if (c == QChar::ReplacementCharacter ||
            (!c.isPrint() && c != u'\n' && c != u'\r' && c != u'\t'))
            return QString();
    return text.size() > limit ? text.left(limit) + QStringLiteral("...") : text;
}

} // namespace update
