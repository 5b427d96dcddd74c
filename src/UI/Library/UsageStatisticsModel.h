#pragma once
#include "Data/EmojiItem.h"
#include "Data/LibraryStore.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <cstdint>

namespace pictokey {

class AppLocalization;
class EmojiCatalog;

// The statistics section without widgets: totals, the ranked list with its bars and the GIF
// copies, all computed from the personal library on every read.
class UsageStatisticsModel : public QObject {
    Q_OBJECT

public:
    static constexpr int rowLimit = 20;

    struct Metric {
        QString caption;
        int64_t value = 0;
        QString valueText; // grouped for the interface locale
        bool operator==(const Metric&) const = default;
    };

    struct Row {
        int rank = 0; // from 1
        EmojiItem item;
        QString name;
        QString usageLabel;
        int64_t total = 0;
        QString countText;       // grouped for the interface locale
        QString accessibleLabel; // the total in plain digits
        bool operator==(const Row&) const = default;
    };

    struct GIFRecord {
        LocalGIF gif;
        int64_t copies = 0;
        QString countText;
        bool operator==(const GIFRecord&) const = default;
    };

    UsageStatisticsModel(LibraryStore& library, EmojiCatalog& catalog, AppLocalization& localization,
                         QObject* parent = nullptr);

    // The used items, skin tone applied, most used first; ties by later use, then by id.
    QList<EmojiItem> ranked() const;
    // The first rank's total, at least 1.
    int64_t barMaximum() const;
    QList<Row> rows() const; // the first 20 of `ranked`
    QList<GIFRecord> gifRecords() const;
    QList<Metric> metrics() const;
    // Nothing ranked and no GIF used.
    bool isEmpty() const;

    QLocale locale() const;
    // "使用 %@ 次 · 複製 %@ 次" in plain digits, or "尚未使用".
    static QString usageLabel(const ItemUsage& usage);
    static int64_t total(const ItemUsage& usage) { return usage.insertions + usage.copies; }

signals:
    // The library or the interface language changed: read everything again.
    void changed();

private:
    LibraryStore& library_;
    EmojiCatalog& catalog_;
    AppLocalization& localization_;
};

} // namespace pictokey
