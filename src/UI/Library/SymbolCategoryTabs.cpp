#include "UI/Library/SymbolCategoryTabs.h"

#include "Data/AppLocalization.h"
#include "Data/L10n.h"
#include "UI/Common/Style.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 7;
constexpr int labelSpacing = 5;
// How far one notch of a wheel moves the strip.
constexpr double wheelStep = 60;

// One tab: the looked-up name and the count, on a rounded fill.
class SymbolTab : public QAbstractButton {
public:
    SymbolTab(SymbolLibraryCategory category, QWidget* parent) : QAbstractButton(parent), category_(category)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // A tab keeps its whole label: the strip scrolls instead of squeezing it.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setObjectName(SymbolCategoryTabs::objectNameFor(category));
    }

    void setCount(int count)
    {
        count_ = count;
        setAccessibleDescription(L10n::tr(u"%@ 個"_s, QString::number(count)));
        updateGeometry();
        update();
    }

    void retranslate()
    {
        setText(category_.title());
        setAccessibleName(text());
        setCount(count_);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics name(nameFont());
        const QFontMetrics digits(countFont());
        const int width = name.horizontalAdvance(text()) + labelSpacing
            + digits.horizontalAdvance(QString::number(count_)) + 2 * horizontalPadding;
        return {width, name.height() + 2 * verticalPadding};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        Style::paintCard(painter, rect(), Style::color(Style::Role::Primary, isChecked() ? 0.12 : 0.035), 8);
        QRect inner = rect().adjusted(horizontalPadding, 0, -horizontalPadding, 0);
        painter.setFont(nameFont());
        painter.setPen(Style::color(Style::Role::Primary));
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, text());
        inner.setLeft(inner.left() + QFontMetrics(nameFont()).horizontalAdvance(text()) + labelSpacing);
        painter.setFont(countFont());
        painter.setPen(Style::color(Style::Role::Secondary));
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, QString::number(count_));
    }

private:
    QFont nameFont() const { return Style::systemFont(12, isChecked() ? QFont::DemiBold : QFont::Normal); }
    static QFont countFont() { return Style::systemFont(11); }

    SymbolLibraryCategory category_;
    int count_ = 0;
};

} // namespace

SymbolCategoryTabs::SymbolCategoryTabs(AppLocalization& localization, QWidget* parent)
    : QScrollArea(parent), strip_(new QWidget), layout_(new QHBoxLayout(strip_))
{
    setFixedHeight(34);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    strip_->setAutoFillBackground(false);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
    layout_->addStretch();
    setWidget(strip_);
    connect(&localization, &AppLocalization::localeChanged, this, [this] {
        for (SymbolLibraryCategory category : categories_) {
            if (auto* button = static_cast<SymbolTab*>(tab(category)))
                button->retranslate();
        }
        centreOnSelection();
    });
}

QString SymbolCategoryTabs::objectNameFor(SymbolLibraryCategory category)
{
    return u"library.symbolFilter."_s + category.id();
}

QAbstractButton* SymbolCategoryTabs::tab(SymbolLibraryCategory category) const
{
    return strip_->findChild<QAbstractButton*>(objectNameFor(category), Qt::FindDirectChildrenOnly);
}

void SymbolCategoryTabs::setTabs(const QList<SymbolLibraryCategory>& categories,
                                 const QMap<SymbolLibraryCategory, int>& counts, SymbolLibraryCategory selected)
{
    const bool selectionMoved = selected != selected_;
    if (categories != categories_) {
        for (QAbstractButton* button : strip_->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
            delete button;
        categories_ = categories;
        int position = 0;
        for (SymbolLibraryCategory category : categories_) {
            auto* button = new SymbolTab(category, strip_);
            connect(button, &QAbstractButton::clicked, this, [this, category] {
                // The caller decides the selection: undo the button's own toggle.
                if (auto* pressed = tab(category))
                    pressed->setChecked(category == selected_);
                onSelect(category);
            });
            layout_->insertWidget(position++, button);
        }
    }
    counts_ = counts;
    selected_ = selected;
    for (SymbolLibraryCategory category : categories_) {
        auto* button = static_cast<SymbolTab*>(tab(category));
        button->setChecked(category == selected_);
        button->retranslate();
        button->setCount(counts_.value(category, 0));
    }
    if (selectionMoved || !shown_)
        centreOnSelection();
}

void SymbolCategoryTabs::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    shown_ = true;
    centreOnSelection();
}

void SymbolCategoryTabs::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    centreOnSelection();
}

void SymbolCategoryTabs::wheelEvent(QWheelEvent* event)
{
    QScrollBar* bar = horizontalScrollBar();
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // A touchpad reports pixels; a wheel reports eighths of a degree, 120 a notch.
    double delta = 0;
    if (!pixels.isNull())
        delta = std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y();
    else
        delta = (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) / 120.0 * wheelStep;
    if (bar->maximum() <= bar->minimum() || delta == 0) {
        event->ignore();
        return;
    }
    bar->setValue(bar->value() - static_cast<int>(std::lround(delta)));
    event->accept();
}

void SymbolCategoryTabs::centreOnSelection()
{
    // After the strip's layout has placed the tabs.
    QTimer::singleShot(0, this, [this] {
        QAbstractButton* button = tab(selected_);
        if (!button)
            return;
        strip_->adjustSize();
        const int centre = button->geometry().center().x();
        horizontalScrollBar()->setValue(centre - viewport()->width() / 2);
    });
}

} // namespace pictokey
