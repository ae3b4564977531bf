#include "update/core/PathCollator.h"

#include "update/core/PerThread.h"

#include <QLocale>

#include <algorithm>

namespace update {

namespace {

char16_t AsciiLower(char16_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + ('a' - 'A')) : c;
}

} // namespace

PathCollator::PathCollator()
    : collator_(QLocale()), foldsCodeUnits_(QLocale().language() == QLocale::C) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

const PathCollator& PathCollator::forThisThread() {
    static PerThread<PathCollator> collator;
    return collator.Get();
}

int PathCollator::compare(QStringView a, QStringView b) const {
    // Skip the common prefix: in the C locale equal up to ASCII letter case, elsewhere equal
    // code units (a locale may not pair I with i). The part up to its last "\" can be dropped:
    // a separator ends every collation element, so that part weighs the same in both paths
    // and the rest decides.
    const qsizetype common = std::min(a.size(), b.size());
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    qsizetype i = 0;
    for (;;) {
        i = std::mismatch(pa + i, pa + common, pb + i).first - pa;
        if (i == common)
            break;
        const char16_t x = pa[i];
        const char16_t y = pb[i];
        if (!foldsCodeUnits_ || x >= 0x80 || y >= 0x80 || AsciiLower(x) != AsciiLower(y))
            break;
        ++i;
    }
    if (i == a.size() && i == b.size())
        return 0;
    if (foldsCodeUnits_) {
        // Code-unit order after case folding: two ASCII characters, or the end of one path,
        // decide at once.
        if (i == a.size())
            return -1;
        if (i == b.size())
            return 1;
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x < 0x80 && y < 0x80)
            return AsciiLower(x) < AsciiLower(y) ? -1 : 1;
    }
    qsizetype boundary = i;
    while (boundary > 0 && pa[boundary - 1] != u'\\')
        --boundary;
    return collator_.compare(a.sliced(boundary), b.sliced(boundary));
}

} // namespace update
