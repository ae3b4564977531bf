#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace platform {

// The program's one error type: an unexpected failure carrying the message to show.
class Exception : public std::exception {
public:
    explicit Exception(const QString& message) : message_(message), utf8_(message.toUtf8()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// Shows an exception's message in an error box, as the application's exception display does.
void ShowException(const std::exception& e);
// For a thrown object that is not a std::exception: an error box with an empty message.
void ShowUnknownException();

} // namespace platform
