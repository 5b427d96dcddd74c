#include "UI/Library/LibrarySidebar.h"

#include "UI/Common/Style.h"
#include "UI/Library/LibraryItemCard.h"

#include <QPainter>

namespace pictokey {

namespace {

constexpr int sectionSpacing = 5;
constexpr int categorySpacing = 3;

} // namespace

SidebarModel::SidebarModel(QObject* parent)
    : RecordListModel<PickerViewModel::SidebarRow>(
        [](const PickerViewModel::SidebarRow& row, int role) -> QVariant {
            return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? QVariant(row.title) : QVariant();
        },
        parent)
{ }

void SidebarModel::setRows(QList<PickerViewModel::SidebarRow> rows)
{
    if (rows != records())
        setRecords(std::move(rows));
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto& row = static_cast<const SidebarModel*>(index.model())->rows().at(index.row());
    const int width = option.rect.width();
    return row.category ? QSize(width, categoryRowHeight + categorySpacing)
                        : QSize(width, sectionRowHeight + sectionSpacing);
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto& row = static_cast<const SidebarModel*>(index.model())->rows().at(index.row());
    QRect rect = option.rect;
    rect.setHeight(row.category ? categoryRowHeight : sectionRowHeight);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (row.selected)
        Style::paintCard(*painter, rect, Style::color(Style::Role::Primary, 0.12), 8);
    const QColor foreground = Style::color(row.selected ? Style::Role::Primary : Style::Role::Secondary);
    QRect text = rect.adjusted(10, 0, -10, 0);
    if (row.category) {
        text.setLeft(rect.left() + 40);
    } else {
        LibrarySectionIcon::paint(*painter, QRectF(text.left(), rect.center().y() - 10 + 0.5, 30, 20), row.section, 18,
                                  foreground);
        text.setLeft(text.left() + 30 + 10);
    }
    const QFont font = Style::systemFont(13, row.selected ? QFont::DemiBold : QFont::Normal);
    painter->setFont(font);
    painter->setPen(foreground);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(row.title, Qt::ElideRight, text.width()));
    painter->restore();
}

LibrarySidebar::LibrarySidebar(PickerViewModel& model, QWidget* parent) : QListView(parent), model_(model)
{
    setModel(&rows_);
    setItemDelegate(new SidebarDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.row() < rows_.rows().size())
            model_.selectSidebarRow(rows_.rows().at(index.row()));
    });
    refresh();
}

void LibrarySidebar::refresh()
{
    rows_.setRows(model_.sidebarRows());
    viewport()->update();
}

} // namespace pictokey
