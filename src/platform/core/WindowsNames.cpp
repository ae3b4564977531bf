/*
 * Checks the backslash-separated parts of a path against Windows naming rules and reports the
 * first problem found, which Describe turns into text. Parts are taken left to right, and within a
 * part the order is empty, forbidden character, trailing dot or space, device name.
 */
#include "platform/WindowsNames.h"

#include <QStringList>

namespace platform {

namespace {

// Device names stay reserved with any extension ("aux.txt") and in any case; the superscript
// digits count as digits here too.
bool IsReserved(QStringView part) {
    // Spaces before the extension do not free the name either ("aux .txt").
    QStringView stem = part.left(part.indexOf(u'.'));
    while (stem.endsWith(u' '))
        stem.chop(1);
    static const char16_t* const kNames[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (const char16_t* name : kNames) {
        if (stem.compare(QStringView(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    // What remains is COM or LPT with exactly one digit from 1 to 9, so "COM1.txt" is reserved
    // while "COM10" and "COM0" pass.
    if (stem.size() != 4)
        return false;
    const QStringView prefix = stem.left(3);
    if (prefix.compare(u"COM", Qt::CaseInsensitive) != 0 &&
        prefix.compare(u"LPT", Qt::CaseInsensitive) != 0)
        return false;
    const char16_t digit = stem[3].unicode();
    return (digit >= u'1' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' ||
           digit == u'\u00b3';
}

// The backslash is absent because CheckWindowsName has already split on it; a drive such as "C:"
// fails on its colon.
bool IsForbidden(QChar c) {
    return c.unicode() < 32 || QStringView(u"<>:\"/|?*").contains(c);
}

} // namespace

QString WindowsNameProblem::Describe() const {
    switch (kind) {
    case Kind::None:
        break;
    case Kind::EmptyPart:
        return QStringLiteral("an empty name between separators");
    case Kind::Reserved:
        return QStringLiteral("\"%1\" is a device name on Windows").arg(part);
    case Kind::ForbiddenCharacter:
        return QStringLiteral("\"%1\" holds a character Windows does not allow in names").arg(part);
    case Kind::TrailingDotOrSpace:
        return QStringLiteral("\"%1\" ends with a dot or a space, which Windows drops").arg(part);
    }
    return {};
}

WindowsNameProblem CheckWindowsName(QStringView path) {
    for (QStringView part : path.split(u'\\')) {
        // Met for an empty path and for a leading, doubled or trailing backslash.
        if (part.isEmpty())
            return {WindowsNameProblem::Kind::EmptyPart, {}};
        for (QChar c : part) {
            if (IsForbidden(c))
                return {WindowsNameProblem::Kind::ForbiddenCharacter, part.toString()};
        }
        // Comes before IsReserved, so "aux." is reported for its dot, not as a device; "." and
        // ".." end here too.
        if (part.endsWith(u'.') || part.endsWith(u' '))
            return {WindowsNameProblem::Kind::TrailingDotOrSpace, part.toString()};
        if (IsReserved(part))
            return {WindowsNameProblem::Kind::Reserved, part.toString()};
    }
    return {};
}

} // namespace platform
