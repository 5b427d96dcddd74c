#include "UI/Library/LibraryGrids.h"

#include "Data/L10n.h"
#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"
#include "UI/Library/GIFPreview.h"
#include "UI/Library/LibraryItemCard.h"
#include "UI/Library/PickerViewModel.h"

#include <QMovie>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

QColor cardFill(bool selected)
{
    return selected ? Style::color(Style::Role::Primary, 0.12) : Style::color(Style::Role::Secondary, 0.08);
}

} // namespace

// --- Models ----------------------------------------------------------------------------

ItemGridModel::ItemGridModel(QObject* parent)
    : RecordListModel<EmojiItem>(
        [](const EmojiItem& item, int role) -> QVariant {
            if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
                return PickerViewModel::itemName(item);
            if (role == Qt::ToolTipRole)
                return PickerViewModel::itemToolTip(item);
            return {};
        },
        parent)
{ }

GIFGridModel::GIFGridModel(QObject* parent)
    : RecordListModel<LocalGIF>(
        [](const LocalGIF& gif, int role) -> QVariant {
            return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? QVariant(gif.title) : QVariant();
        },
        parent)
{ }

// --- Adaptive grid ---------------------------------------------------------------------

AdaptiveGridView::AdaptiveGridView(QWidget* parent) : QListView(parent)
{
    setViewMode(QListView::IconMode);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setSpacing(0);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { onClick(index.row()); });
}

std::pair<int, int> AdaptiveGridView::columns(int width, int minimumColumnWidth, int columnSpacing)
{
    // Every cell carries its spacing on the right so that the cells tile the width.
    const int usable = qMax(0, width);
    const int count = qMax(1, usable / (minimumColumnWidth + columnSpacing));
    const int cardWidth = qMax(minimumColumnWidth, usable / count - columnSpacing);
    return {count, cardWidth};
}

void AdaptiveGridView::setCellMetrics(int minimumColumnWidth, int cellHeight, int columnSpacing, int rowSpacing)
{
    minimumColumnWidth_ = minimumColumnWidth;
    cellHeight_ = cellHeight;
    columnSpacing_ = columnSpacing;
    rowSpacing_ = rowSpacing;
    updateGrid();
}

void AdaptiveGridView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    updateGrid();
}

bool AdaptiveGridView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
        updateGrid();
    return QListView::viewportEvent(event);
}

void AdaptiveGridView::updateGrid()
{
    // The list view lays out within the widest viewport less room for a vertical scroll bar, and it
    // starts a new row once a cell would reach the right edge: cells that tile the width exactly
    // lose a column, so they leave it one pixel.
    const int width =
        maximumViewportSize().width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) - 1;
    const auto [count, cardWidth] = columns(width, minimumColumnWidth_, columnSpacing_);
    const QSize grid(cardWidth + columnSpacing_, cellHeight_ + rowSpacing_);
    if (gridSize() != grid)
        setGridSize(grid);
}

// --- Item cards ------------------------------------------------------------------------

ItemCardDelegate::ItemCardDelegate(const PickerViewModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model)
{ }

void ItemCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* gridModel = static_cast<const ItemGridModel*>(index.model());
    const auto* view = static_cast<const AdaptiveGridView*>(option.widget);
    const EmojiItem& item = gridModel->records().at(index.row());
    const bool english = L10n::isEnglish();
    // Cards of one list share the row height of its tallest kind.
    QRectF rect = option.rect;
    rect.setSize(
        QSizeF(view->gridSize().width() - view->columnSpacing(), view->gridSize().height() - view->rowSpacing()));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    LibraryItemCard::paint(*painter, rect, item, cardFill(model_.selectedID() == item.id), english);
    painter->restore();
}

QSize ItemCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const auto* view = qobject_cast<const QListView*>(option.widget);
    return view ? view->gridSize() : QSize(74, 82);
}

// --- GIF cards -------------------------------------------------------------------------

GIFGridView::GIFGridView(PickerViewModel& model, QWidget* parent)
    : AdaptiveGridView(parent), viewModel_(model), model_(this)
{
    setModel(&model_);
    setItemDelegate(new GIFCardDelegate(model, *this));
    setCellMetrics(120, GIFCardDelegate::cardHeight, 8, 10);
}

void GIFGridView::setGIFs(QList<LocalGIF> gifs)
{
    model_.setRecords(std::move(gifs));
    updateMovies();
}

QPixmap GIFGridView::frame(const LocalGIF& gif) const
{
    const QPointer<QMovie> movie = movies_.value(gif.id);
    return movie ? movie->currentPixmap() : QPixmap();
}

void GIFGridView::paintEvent(QPaintEvent* event)
{
    updateMovies();
    AdaptiveGridView::paintEvent(event);
}

void GIFGridView::scrollContentsBy(int dx, int dy)
{
    AdaptiveGridView::scrollContentsBy(dx, dy);
    updateMovies();
}

void GIFGridView::updateMovies()
{
    QSet<QString> visible;
    const QRect area = viewport()->rect();
    if (isVisible()) {
        for (int row = 0; row < model_.rowCount(); ++row) {
            if (visualRect(model_.index(row)).intersects(area))
                visible.insert(model_.records().at(row).id);
        }
    }
    for (auto it = movies_.begin(); it != movies_.end();) {
        if (!visible.contains(it.key())) {
            if (it.value())
                it.value()->deleteLater();
            it = movies_.erase(it);
        } else {
            ++it;
        }
    }
    for (int row = 0; row < model_.rowCount(); ++row) {
        const LocalGIF& gif = model_.records().at(row);
        if (!visible.contains(gif.id) || movies_.contains(gif.id))
            continue;
        // Only a file name the library made is opened; anything else shows as unreadable.
        const std::optional<QString> path = viewModel_.gifLocation(gif);
        QMovie* movie = path ? GIFPreview::openMovie(*path, this) : nullptr;
        movies_.insert(gif.id, movie);
        if (movie) {
            const QString id = gif.id;
            connect(movie, &QMovie::frameChanged, this, [this, id] {
                for (int r = 0; r < model_.rowCount(); ++r) {
                    if (model_.records().at(r).id == id) {
                        viewport()->update(visualRect(model_.index(r)));
                        break;
                    }
                }
            });
            movie->start();
        }
    }
}

GIFCardDelegate::GIFCardDelegate(const PickerViewModel& model, GIFGridView& view)
    : QStyledItemDelegate(&view), model_(model), view_(view)
{ }

void GIFCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const LocalGIF& gif = view_.gridModel().records().at(index.row());
    QRectF rect = option.rect;
    rect.setWidth(rect.width() - view_.columnSpacing());
    rect.setHeight(cardHeight);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    Style::paintCard(*painter, rect, cardFill(model_.selectedID() == gif.id), 10);
    const QRectF inner = rect.adjusted(8, 8, -8, -8);
    const QRectF preview(inner.left(), inner.top(), inner.width(), previewHeight);
    GIFPreview::paintPicture(*painter, preview, view_.frame(gif));
    const QRectF title(inner.left(), preview.bottom() + 7, inner.width(), 16);
    const QFont font = Style::systemFont(12);
    painter->setFont(font);
    painter->setPen(Style::color(Style::Role::Primary));
    painter->drawText(title, Qt::AlignCenter, QFontMetricsF(font).elidedText(gif.title, Qt::ElideRight, title.width()));
    painter->restore();
}

QSize GIFCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return view_.gridSize();
}

} // namespace pictokey
