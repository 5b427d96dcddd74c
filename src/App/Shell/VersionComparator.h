#pragma once
#include <QString>

namespace pictokey {

// Orders build and version strings the way update feeds number their releases: digit runs
// compare as numbers, letter runs as text, separators ("." and other punctuation) are equal
// to each other. Of two strings equal up to the shorter's end, the longer is later unless
// its extra part starts with letters: 1.0.1 > 1.0 > 1.0b1.
namespace VersionComparator {

// Negative when `a` is earlier than `b`, 0 when equal, positive when later.
int compare(const QString& a, const QString& b);

} // namespace VersionComparator
} // namespace pictokey
