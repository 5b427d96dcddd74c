#include "Data/LibraryStore.h"

#include "Foundation/Clock.h"
#include "Foundation/KeyValueStore.h"

#include <limits>

namespace pictokey {

namespace {

// Stored counters come from a document anyone could edit: never overflow on them.
int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

// One counter summed over every item, saturating.
int64_t total(const QMap<QString, ItemUsage>& usage, int64_t ItemUsage::*counter)
{
    int64_t sum = 0;
    for (const ItemUsage& item : usage)
        sum = saturatingAdd(sum, item.*counter);
    return sum;
}

} // namespace

ItemUsage LibraryStore::usage(const QString& id) const
{
    return state_.usage.value(id);
}

void LibraryStore::record(const QString& id, bool inserted)
{
    const Change change(*this);
    ItemUsage usage = this->usage(id);
    int64_t& counter = inserted ? usage.insertions : usage.copies;
    if (counter < std::numeric_limits<int64_t>::max())
        ++counter;
    usage.lastUsed = clock().wallSeconds() - referenceDateUnixSeconds;
    state_.usage.insert(id, usage);
    libraryDidChange();
}

QStringList LibraryStore::recentIDs() const
{
    return defaults_.stringList(recentKey).value_or(QStringList());
}

void LibraryStore::rememberRecent(const QString& id)
{
    const Change change(*this);
    QStringList recent = recentIDs();
    recent.removeAll(id);
    recent.prepend(id);
    if (recent.size() > recentLimit)
        recent.resize(recentLimit);
    noteWrite(recentKey, defaults_.setStringList(recentKey, recent));
}

int64_t LibraryStore::totalInsertions() const
{
    return total(state_.usage, &ItemUsage::insertions);
}

int64_t LibraryStore::totalCopies() const
{
    return total(state_.usage, &ItemUsage::copies);
}

int LibraryStore::usedItemCount() const
{
    int count = 0;
    for (const ItemUsage& usage : state_.usage) {
        if (saturatingAdd(usage.insertions, usage.copies) > 0)
            ++count;
    }
    return count;
}

} // namespace pictokey
