#include "UI/Inline/InlinePickerView.h"

#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace pictokey {

using Model = InlinePickerViewModel;

InlinePickerRow::InlinePickerRow(const Model::Row& row, QWidget* parent) : QAbstractButton(parent), row_(row)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(int(Model::rowHeight));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(row.accessibilityLabel);
    setAccessibleDescription(row.accessibilityValue);
}

void InlinePickerRow::setRow(const Model::Row& row)
{
    if (row == row_)
        return;
    row_ = row;
    setAccessibleName(row.accessibilityLabel);
    setAccessibleDescription(row.accessibilityValue);
    update();
}

QSize InlinePickerRow::sizeHint() const
{
    return QSize(int(Model::width - 2 * Model::padding), int(Model::rowHeight));
}

QFont InlinePickerRow::valueFont(const Model::Row& row)
{
    const QFont base = Style::itemFont(row.valueFontSize, row.item.kind, row.item.value);
    return Style::FitLabel::fittedFont(base, row.item.value, row.valueWidth, 0.5);
}

void InlinePickerRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    if (row_.selected)
        Style::paintCard(painter, bounds, Style::color(Style::Role::Accent, 0.16), 6);

    constexpr double inset = 6;
    constexpr double gap = 7;
    double x = inset;
    // Value: shrinks to half its size before it is cut.
    const QRectF valueRect(x, 0, row_.valueWidth, bounds.height());
    painter.setFont(valueFont(row_));
    painter.setPen(Style::color(Style::Role::Primary));
    painter.drawText(valueRect, Qt::AlignCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(row_.item.value, Qt::ElideRight, int(row_.valueWidth)));
    x += row_.valueWidth + gap;

    double right = bounds.width() - inset;
    if (row_.showsReturnSymbol) {
        const QRectF symbol(right - 12, 0, 12, bounds.height());
        Symbols::draw(painter, symbol, QStringLiteral("return"), Model::returnSymbolSize,
                      Style::color(Style::Role::Secondary));
        right -= 12 + 2;
    }

    // The name keeps its room before the second name.
    const QFont nameFont = Style::systemFont(Model::nameFontSize, QFont::Medium);
    painter.setFont(nameFont);
    const double available = std::max(0.0, right - x);
    const QString name = QFontMetrics(nameFont).elidedText(row_.name, Qt::ElideRight, int(available));
    const double nameWidth = QFontMetrics(nameFont).horizontalAdvance(name);
    painter.drawText(QRectF(x, 0, available, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    x += nameWidth + gap;
    if (row_.secondName && x < right) {
        const QFont secondFont = Style::systemFont(Model::secondNameFontSize);
        painter.setFont(secondFont);
        painter.setPen(Style::color(Style::Role::Secondary));
        const QString second = QFontMetrics(secondFont).elidedText(*row_.secondName, Qt::ElideRight, int(right - x));
        painter.drawText(QRectF(x, 0, right - x, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter, second);
    }
}

namespace {

// The count's capsule: a quaternary fill behind secondary text.
class CountLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            Style::paintCapsule(painter, rect(), Style::color(Style::Role::Quaternary, 0.5));
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

InlinePickerView::InlinePickerView(Model* model, QWidget* parent) : QWidget(parent), model_(model)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(int(Model::width));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(int(Model::padding), int(Model::padding), int(Model::padding), int(Model::padding));
    layout->setSpacing(int(Model::spacing));

    header_ = new QWidget(this);
    header_->setFixedHeight(int(Model::headerHeight));
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setContentsMargins(6, 0, 0, 0);
    headerLayout->setSpacing(5);
    title_ = new QLabel(header_);
    title_->setFont(Style::systemFont(Model::titleFontSize, QFont::DemiBold));
    count_ = new CountLabel(header_);
    count_->setFont(Style::systemFont(Model::countFontSize, QFont::Medium));
    count_->setContentsMargins(4, 0, 4, 0);
    Style::setForeground(count_, Style::Role::Secondary);
    hint_ = new QLabel(header_);
    hint_->setFont(Style::systemFont(Model::hintFontSize));
    Style::setForeground(hint_, Style::Role::Tertiary);
    close_ = new QToolButton(header_);
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setAutoRaise(true);
    close_->setFixedSize(16, 16);
    Style::setSymbolIcon(close_, QStringLiteral("xmark"), Model::closeSymbolSize, Style::Role::Secondary);
    close_->setIconSize(QSize(Model::closeSymbolSize, Model::closeSymbolSize));
    connect(close_, &QToolButton::clicked, model_, &Model::close);
    headerLayout->addWidget(title_);
    headerLayout->addWidget(count_);
    headerLayout->addStretch(1);
    headerLayout->addSpacing(4);
    headerLayout->addWidget(hint_);
    headerLayout->addWidget(close_);
    layout->addWidget(header_);

    list_ = new QWidget(this);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(int(Model::rowSpacing));
    layout->addWidget(list_);

    empty_ = new QLabel(this);
    empty_->setFont(Style::systemFont(Model::titleFontSize));
    empty_->setMinimumHeight(int(Model::emptyMinimumHeight));
    empty_->setContentsMargins(6, 0, 6, 0);
    empty_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Style::setForeground(empty_, Style::Role::Secondary);
    layout->addWidget(empty_);
    layout->addStretch(1);

    connect(model_, &Model::changed, this, &InlinePickerView::rebuild);
    rebuild();
}

QSize InlinePickerView::sizeHint() const
{
    return QSize(int(Model::width), int(model_->fittingHeight()));
}

void InlinePickerView::rebuild()
{
    header_->setVisible(model_->showsHeader());
    title_->setText(model_->title());
    count_->setText(model_->countText());
    hint_->setText(model_->hint());
    close_->setAccessibleName(model_->closeLabel());
    close_->setToolTip(model_->closeLabel());

    // The rows there are show the new ones in place: a key that only narrows the
    // matches costs no widgets made, laid out and destroyed.
    const QList<Model::Row> rows = model_->rows();
    for (int i = 0; i < rows.size() && i < rows_.size(); ++i)
        rows_[i]->setRow(rows[i]);
    // A row's own click may lead here: let it finish before it goes.
    while (rows_.size() > rows.size()) {
        InlinePickerRow* old = rows_.takeLast();
        listLayout_->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    for (int i = int(rows_.size()); i < rows.size(); ++i) {
        auto* row = new InlinePickerRow(rows[i], list_);
        connect(row, &QAbstractButton::clicked, model_, [this, i] { model_->choose(i); });
        listLayout_->addWidget(row);
        rows_.append(row);
    }
    list_->setVisible(!rows.isEmpty());
    empty_->setText(model_->emptyText());
    empty_->setVisible(rows.isEmpty());
    setFixedHeight(int(model_->fittingHeight()));
    updateGeometry();
}

} // namespace pictokey
