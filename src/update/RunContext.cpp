/*
 * Holds what the phases of an update run share: settings, pending status, message texts and curl
 * limits. A phase that goes wrong ends through Fail or FailShown, which log it, publish the failed
 * tag and text and return false, so the phase can return their result directly.
 */
#include "update/RunContext.h"

#include "platform/Exception.h"
#include "platform/MessageBox.h"
#include "update/RunLog.h"
#include "update/TransportOptions.h"

#include <curl/curl.h>

namespace update {

RunContext::RunContext(const DownloadSettings& s, double* timestamp,
                       std::function<bool()> interrupted)
    : settings(s), lastTimestamp(timestamp), pending(s.view), interrupted_(std::move(interrupted)) {
}

// Throws when there is no text list as well as for an id outside it: with 5 texts, 4 is the last
// valid id.
QString RunContext::StatusText(int id) const {
    if (!settings.texts || id < 0 || id >= settings.texts->size())
        throw platform::Exception(QStringLiteral("List index out of bounds (%1)").arg(id));
    return settings.texts->at(id);
}

QString RunContext::StatusText(Message id) const {
    return StatusText(static_cast<int>(id));
}

void RunContext::ApplyTransferLimits(CURL* h) const {
    const TransferSettings& t = settings.transfer;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, t.connectTimeoutSeconds);
    // This pair ends a transfer that stays below lowSpeedBytes per second for lowSpeedSeconds. It
    // does not cap the total time, so a slow but steady download goes on.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, t.lowSpeedBytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, t.lowSpeedSeconds);
    ApplyTransport(h, settings.serverAddress);
}

bool RunContext::Fail(const QString& text) {
    qCWarning(lcUpdate).noquote() << "phase failed:" << text;
    pending.SetStatusId(TagOf(Message::Failed));
    platform::ShowMessage(text, QStringLiteral("Unable to download..."),
                          platform::MessageIcon::Error);
    // The tag set above has been waiting in pending; it goes out together with the text once
    // ShowMessage has returned.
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

// Gives an empty string for an answer that is not plain text; invalid UTF-8 shows up as the
// replacement character. The dots come on top of the limit: 200 gives up to 203 characters.
QString PrintableAnswer(const QByteArray& answer, qsizetype limit) {
    const QString text = QString::fromUtf8(answer).trimmed();
    for (const QChar c : text)
        if (c == QChar::ReplacementCharacter ||
            (!c.isPrint() && c != u'\n' && c != u'\r' && c != u'\t'))
            return QString();
    return text.size() > limit ? text.left(limit) + QStringLiteral("...") : text;
}

} // namespace update
