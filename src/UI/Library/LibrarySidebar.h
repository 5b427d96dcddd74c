#pragma once
#include "UI/Library/LibraryGrids.h"
#include "UI/Library/PickerViewModel.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

namespace pictokey {

// The sidebar's rows: the sections, and the emoji categories under the Emoji row.
class SidebarModel : public RecordListModel<PickerViewModel::SidebarRow> {
public:
    explicit SidebarModel(QObject* parent = nullptr);
    // Keeps the rows when nothing differs, so a refresh does not reset the list.
    void setRows(QList<PickerViewModel::SidebarRow> rows);
    const QList<PickerViewModel::SidebarRow>& rows() const { return records(); }
};

class SidebarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int sectionRowHeight = 18 + 2 * 9;
    static constexpr int categoryRowHeight = 16 + 2 * 6;
};

// The list of sections; a click chooses the row's section or category.
class LibrarySidebar : public QListView {
    Q_OBJECT
public:
    explicit LibrarySidebar(PickerViewModel& model, QWidget* parent = nullptr);
    void refresh();
    SidebarModel& rowsModel() { return rows_; }

private:
    PickerViewModel& model_;
    SidebarModel rows_;
};

} // namespace pictokey
