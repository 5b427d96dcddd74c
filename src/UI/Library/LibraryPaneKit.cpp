#include "UI/Library/LibraryPaneKit.h"

#include <QFrame>
#include <QPainter>
#include <QScrollArea>
#include <QPalette>

namespace pictokey::PaneKit {

QLabel* label(const QString& text, const QFont& font, Style::Role role, bool wraps, QWidget* parent)
{
    auto* result = new QLabel(text, parent);
    result->setFont(font);
    result->setWordWrap(wraps);
    result->setTextFormat(Qt::PlainText);
    if (role != Style::Role::Primary)
        Style::setForeground(result, role);
    return result;
}

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    Style::setForeground(line, Style::Role::Quaternary);
    return line;
}

void setUpVerticalScroller(QScrollArea* area)
{
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
}

void markData(QWidget* widget)
{
    widget->setProperty("itemData", true);
}

void makeSelectable(QLabel* label)
{
    markData(label);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
}

Card::Card(Style::Shade fill, double radius, QWidget* parent) : QWidget(parent), fill_(fill), radius_(radius) { }

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Style::paintCard(painter, QRectF(rect()), fill_.resolve(), radius_);
}

} // namespace pictokey::PaneKit
