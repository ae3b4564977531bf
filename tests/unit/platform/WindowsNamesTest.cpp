/*
 * Runs a table of manifest paths through CheckWindowsName and compares the kind of problem and the
 * part of the path blamed for it. The backslash separates parts, and the first rows are near
 * misses that must pass, such as com10 beside the reserved com1. Each result is also checked for
 * agreement with itself: its truth value and its description must match its kind.
 */
#include "platform/WindowsNames.h"

#include <gtest/gtest.h>

using platform::CheckWindowsName;
using Kind = platform::WindowsNameProblem::Kind;

TEST(WindowsNames, EachPartOfAManifestPathIsChecked) {
    const struct {
        const char16_t* path;
        Kind kind;
        // The whole offending part as written, not just the piece that matched:
        // "sounds\Nul.tar.gz" gives "Nul.tar.gz". A forward slash does not separate parts, so
        // "a/b.txt" is blamed whole. It is empty for a good path and for an empty part.
        const char16_t* part;
    } cases[] = {
        {u"game.exe", Kind::None, u""},
        {u"data\\maps\\level 1.map", Kind::None, u""},
        {u"Data\\DATA.pak", Kind::None, u""}, // case twins are the manifest's business
        {u"console.txt", Kind::None, u""},
        {u"com10", Kind::None, u""},
        {u"lpt0.dat", Kind::None, u""},
        {u"nul_sound.wav", Kind::None, u""},
        {u"\u00e9t\u00e9\\caf\u00e9.txt", Kind::None, u""},
        // Device names, in any case, with any extension, anywhere in the path.
        {u"CON", Kind::Reserved, u"CON"},
        {u"aux.txt", Kind::Reserved, u"aux.txt"},
        {u"sounds\\Nul.tar.gz", Kind::Reserved, u"Nul.tar.gz"},
        {u"com1\\x.dat", Kind::Reserved, u"com1"},
        {u"LPT9.log", Kind::Reserved, u"LPT9.log"},
        {u"com\u00b9.txt", Kind::Reserved, u"com\u00b9.txt"},
        {u"prn .txt", Kind::Reserved, u"prn .txt"},
        {u"CONOUT$", Kind::Reserved, u"CONOUT$"},
        // Characters Windows refuses in a name.
        {u"a:b.txt", Kind::ForbiddenCharacter, u"a:b.txt"},
        {u"data\\what?.txt", Kind::ForbiddenCharacter, u"what?.txt"},
        {u"a/b.txt", Kind::ForbiddenCharacter, u"a/b.txt"},
        {u"star*", Kind::ForbiddenCharacter, u"star*"},
        {u"<x>", Kind::ForbiddenCharacter, u"<x>"},
        {u"pipe|d", Kind::ForbiddenCharacter, u"pipe|d"},
        {u"quote\"d", Kind::ForbiddenCharacter, u"quote\"d"},
        {u"tab\there", Kind::ForbiddenCharacter, u"tab\there"},
        // Windows drops a trailing dot or space: the file would land under another name.
        {u"readme.", Kind::TrailingDotOrSpace, u"readme."},
        {u"dir \\file", Kind::TrailingDotOrSpace, u"dir "},
        {u"..\\x", Kind::TrailingDotOrSpace, u".."},
        {u"a\\\\b", Kind::EmptyPart, u""},
        {u"\\lead", Kind::EmptyPart, u""},
        {u"", Kind::EmptyPart, u""},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf16(c.path);
        SCOPED_TRACE(path.toStdString());
        const auto problem = CheckWindowsName(path);
        EXPECT_EQ(problem.kind, c.kind);
        EXPECT_EQ(problem.part, QString::fromUtf16(c.part));
        // A problem converts to true, and has a description, exactly when its kind is not None.
        EXPECT_EQ(static_cast<bool>(problem), c.kind != Kind::None);
        EXPECT_EQ(problem.Describe().isEmpty(), c.kind == Kind::None);
        // Every string contains the empty string, so the check below would prove nothing for these
        // rows.
        if (!c.part[0])
            continue;
        EXPECT_TRUE(problem.Describe().contains(problem.part)) << problem.Describe().toStdString();
    }
}
