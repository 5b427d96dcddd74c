#pragma once
#include "Data/EmojiItem.h"
#include "Data/LibraryStore.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <functional>

#include <QMovie>

namespace pictokey {

class PickerViewModel;

// A list of records for a view; `describe` gives a record's text for a role (display,
// tooltip, accessible text).
template <typename Record> class RecordListModel : public QAbstractListModel {
public:
    using Describe = QVariant (*)(const Record& record, int role);
    explicit RecordListModel(Describe describe, QObject* parent = nullptr)
        : QAbstractListModel(parent), describe_(describe)
    { }

    void setRecords(QList<Record> records)
    {
        beginResetModel();
        records_ = std::move(records);
        endResetModel();
    }
    const QList<Record>& records() const { return records_; }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(records_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= records_.size())
            return {};
        return describe_(records_.at(index.row()), role);
    }

private:
    Describe describe_;
    QList<Record> records_;
};

// The items of the browser grid: named and explained in the interface language.
class ItemGridModel : public RecordListModel<EmojiItem> {
public:
    explicit ItemGridModel(QObject* parent = nullptr);
};

// The GIFs of the GIF grid, named by their titles.
class GIFGridModel : public RecordListModel<LocalGIF> {
public:
    explicit GIFGridModel(QObject* parent = nullptr);
};

// A lazy grid whose one adaptive column kind is at least `minimumColumnWidth` wide: the cell
// size is recomputed whenever the width changes. Clicking a card reports its row.
class AdaptiveGridView : public QListView {
    Q_OBJECT
public:
    explicit AdaptiveGridView(QWidget* parent = nullptr);
    void setCellMetrics(int minimumColumnWidth, int cellHeight, int columnSpacing, int rowSpacing);
    int columnSpacing() const { return columnSpacing_; }
    int rowSpacing() const { return rowSpacing_; }
    std::function<void(int row)> onClick = [](int) {};

    // The number of columns and the card width for a viewport width.
    static std::pair<int, int> columns(int width, int minimumColumnWidth, int columnSpacing);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void updateGrid();

private:
    int minimumColumnWidth_ = 74;
    int cellHeight_ = 82;
    int columnSpacing_ = 8;
    int rowSpacing_ = 8;
};

// The item cards: the selection highlighted, the rest on a faint fill.
class ItemCardDelegate : public QStyledItemDelegate {
public:
    ItemCardDelegate(const PickerViewModel& model, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const PickerViewModel& model_;
};

// The GIF grid: each card visible on screen holds a running movie of its file; cards that
// scroll away give theirs up.
class GIFGridView : public AdaptiveGridView {
    Q_OBJECT
public:
    GIFGridView(PickerViewModel& model, QWidget* parent = nullptr);
    void setGIFs(QList<LocalGIF> gifs);
    GIFGridModel& gridModel() { return model_; }
    // The current picture of a card; null when the file is unreadable or not on screen.
    QPixmap frame(const LocalGIF& gif) const;
    int movieCount() const { return static_cast<int>(movies_.size()); }
    void updateMovies();

protected:
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    PickerViewModel& viewModel_;
    GIFGridModel model_;
    QHash<QString, QPointer<QMovie>> movies_; // GIF id -> movie, for the visible cards
};

class GIFCardDelegate : public QStyledItemDelegate {
public:
    GIFCardDelegate(const PickerViewModel& model, GIFGridView& view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int previewHeight = 84;
    static constexpr int cardHeight = 8 + previewHeight + 7 + 16 + 8;

private:
    const PickerViewModel& model_;
    GIFGridView& view_;
};

} // namespace pictokey
