#pragma once

#include <QCollator>
#include <QStringView>

namespace update {

// Case-insensitive, locale-aware comparison of manifest paths in the user's locale, with the
// same results as QCollator but without its cost on the long common prefixes that sorted
// paths share.
class PathCollator {
public:
    PathCollator();

    // Negative, zero or positive, as QCollator::compare.
    int compare(QStringView a, QStringView b) const;

    // A key per path whose order (QCollatorSortKey::compare) is that of compare(): sorting many
    // paths computes each key once instead of collating at every comparison.
    QCollatorSortKey sortKey(const QString& path) const { return collator_.sortKey(path); }

    // True in the C locale: paths of ASCII characters then compare as their bytes with the
    // letters lowered.
    bool foldsCodeUnits() const { return foldsCodeUnits_; }

    // Each thread has its own: QCollator must not be shared between threads.
    static const PathCollator& forThisThread();

private:
    QCollator collator_;
    bool foldsCodeUnits_; // the C locale: Qt compares case-folded code units
};

} // namespace update
