#include "UI/Library/UsageStatisticsModel.h"

#include "Data/AppLocalization.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/L10n.h"
#include "UI/Library/PickerViewModel.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace pictokey {

UsageStatisticsModel::UsageStatisticsModel(LibraryStore& library, EmojiCatalog& catalog, AppLocalization& localization,
                                           QObject* parent)
    : QObject(parent), library_(library), catalog_(catalog), localization_(localization)
{
    connect(&library_, &LibraryStore::stateChanged, this, &UsageStatisticsModel::changed);
    connect(&library_, &LibraryStore::savedCombosChanged, this, &UsageStatisticsModel::changed);
    connect(&catalog_.preferences(), &AppPreferences::stateChanged, this, &UsageStatisticsModel::changed);
    connect(&localization_, &AppLocalization::localeChanged, this, &UsageStatisticsModel::changed);
}

QLocale UsageStatisticsModel::locale() const
{
    return localization_.locale();
}

QString UsageStatisticsModel::usageLabel(const ItemUsage& usage)
{
    if (usage.insertions == 0 && usage.copies == 0)
        return L10n::tr(u"尚未使用"_s);
    return L10n::tr(u"使用 %@ 次 · 複製 %@ 次"_s, QString::number(usage.insertions), QString::number(usage.copies));
}

QList<EmojiItem> UsageStatisticsModel::ranked() const
{
    struct Entry {
        EmojiItem item;
        ItemUsage usage;
    };
    QList<Entry> used;
    auto consider = [&](const EmojiItem& item) {
        const ItemUsage usage = library_.usage(item.id);
        if (total(usage) > 0)
            used.append({catalog_.preferredItem(item), usage});
    };
    for (const EmojiItem& item : catalog_.builtInItems())
        consider(item);
    for (const EmojiItem& item : library_.customItems())
        consider(item);

    constexpr double earliest = std::numeric_limits<double>::lowest();
    std::sort(used.begin(), used.end(), [&](const Entry& a, const Entry& b) {
        if (total(a.usage) != total(b.usage))
            return total(a.usage) > total(b.usage);
        const double aUsed = a.usage.lastUsed.value_or(earliest);
        const double bUsed = b.usage.lastUsed.value_or(earliest);
        if (aUsed != bUsed)
            return aUsed > bUsed;
        return a.item.id < b.item.id;
    });
    QList<EmojiItem> items;
    items.reserve(used.size());
    for (const Entry& entry : used)
        items.append(entry.item);
    return items;
}

int64_t UsageStatisticsModel::barMaximum() const
{
    const QList<EmojiItem> items = ranked();
    return items.isEmpty() ? 1 : std::max<int64_t>(1, total(library_.usage(items.first().id)));
}

QList<UsageStatisticsModel::Row> UsageStatisticsModel::rows() const
{
    const QLocale locale = this->locale();
    QList<Row> rows;
    const QList<EmojiItem> items = ranked().mid(0, rowLimit);
    for (const EmojiItem& item : items) {
        const ItemUsage usage = library_.usage(item.id);
        const int64_t sum = total(usage);
        rows.append({int(rows.size()) + 1, item, PickerViewModel::itemName(item), usageLabel(usage), sum,
                     locale.toString(qlonglong(sum)), L10n::tr(u"使用次數：%@"_s, QString::number(sum))});
    }
    return rows;
}

QList<UsageStatisticsModel::GIFRecord> UsageStatisticsModel::gifRecords() const
{
    const QLocale locale = this->locale();
    QList<GIFRecord> records;
    for (const LocalGIF& gif : library_.state().gifs) {
        const int64_t copies = library_.usage(gif.id).copies;
        if (copies > 0)
            records.append({gif, copies, locale.toString(qlonglong(copies))});
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const GIFRecord& a, const GIFRecord& b) { return a.copies > b.copies; });
    return records;
}

QList<UsageStatisticsModel::Metric> UsageStatisticsModel::metrics() const
{
    const QLocale locale = this->locale();
    auto metric = [&](const QString& caption, int64_t value) {
        return Metric{caption, value, locale.toString(qlonglong(value))};
    };
    return {metric(L10n::tr(u"使用次數"_s), library_.totalInsertions()),
            metric(L10n::tr(u"複製次數"_s), library_.totalCopies()),
            metric(L10n::tr(u"使用過的項目"_s), library_.usedItemCount())};
}

bool UsageStatisticsModel::isEmpty() const
{
    if (!ranked().isEmpty())
        return false;
    return std::none_of(library_.state().gifs.begin(), library_.state().gifs.end(),
                        [&](const LocalGIF& gif) { return total(library_.usage(gif.id)) > 0; });
}

} // namespace pictokey
