#include "UI/Settings/SettingsKit.h"

#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace pictokey::SettingsKit {

QColor green()
{
    return {52, 199, 89};
}

QColor orange()
{
    return {255, 149, 0};
}

Card::Card(QWidget* parent) : QFrame(parent), stack_(new QVBoxLayout(this))
{
    stack_->setContentsMargins(18, 18, 18, 18);
    stack_->setSpacing(14);
    stack_->setAlignment(Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Style::paintCard(painter, QRectF(rect()), Style::color(Style::Role::Quaternary, 0.65), 12);
}

Heading::Heading(const QString& icon, QWidget* parent) : QWidget(parent)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(symbol(icon, 14, Style::Role::Primary, 18));
    title_ = text(14, Style::Role::Primary, false, QFont::DemiBold);
    titleRow->addWidget(title_);
    titleRow->addStretch();
    stack->addLayout(titleRow);
    subtitle_ = text(12, Style::Role::Secondary, true);
    stack->addWidget(subtitle_);
}

void Heading::setTexts(const QString& title, const QString& subtitle)
{
    title_->setText(title);
    subtitle_->setText(subtitle);
}

QLabel* symbol(const QString& name, int pixelSize, const Style::Shade& shade, int box)
{
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(box, box);
    SettingsKit::setSymbol(label, name, pixelSize, shade);
    return label;
}

void setSymbol(QLabel* label, const QString& name, int pixelSize, const Style::Shade& shade)
{
    Style::setSymbol(label, name, pixelSize, shade);
    label->setAccessibleName({});
}

QLabel* text(int pixelSize, const Style::Shade& shade, bool wrap, int weight)
{
    auto* label = new QLabel;
    label->setFont(Style::systemFont(pixelSize, QFont::Weight(weight)));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    Style::setForeground(label, shade);
    if (wrap)
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

} // namespace pictokey::SettingsKit
