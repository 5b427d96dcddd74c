#include "UI/Guide/GuideKit.h"

#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"

#include <QApplication>
#include <QIcon>

using namespace Qt::StringLiterals;

namespace pictokey::GuideKit {

TickSource repeating(MainQueue& queue, double interval)
{
    return
        [&queue, interval](std::function<void()> tick) { return queue.scheduleRepeating(interval, std::move(tick)); };
}

QLabel* label(const QString& text, const QFont& font, const Style::Shade& shade, Qt::Alignment alignment, bool wrap)
{
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setAlignment(alignment);
    label->setWordWrap(wrap);
    label->setTextFormat(Qt::PlainText);
    Style::setForeground(label, shade);
    return label;
}

QLabel* symbol(const QString& name, int pixelSize, const Style::Shade& shade, int box)
{
    auto* label = new QLabel;
    Style::setSymbol(label, name, pixelSize, shade);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(box, box);
    return label;
}

QLabel* programIcon(int edge)
{
    const QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        return symbol(u"keyboard"_s, edge / 2, Style::Role::Accent, edge);
    auto* label = new QLabel;
    label->setPixmap(icon.pixmap(edge, edge));
    label->setFixedSize(edge, edge);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace pictokey::GuideKit
