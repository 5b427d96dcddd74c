#include "UI/Library/LibraryItemCard.h"

#include "Data/L10n.h"
#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

constexpr double minimumScale = 0.45;
constexpr double spacing = 6;
constexpr double horizontalPadding = 5;
constexpr double verticalPadding = 9;

} // namespace

int LibraryItemCard::height(EmojiItem::Kind kind, bool english)
{
    return (kind == EmojiItem::Kind::ASCII ? 112 : 82) + (english ? 16 : 0);
}

void LibraryItemCard::paintValue(QPainter& painter, const QRectF& rect, const QString& value, EmojiItem::Kind kind)
{
    const bool ascii = kind == EmojiItem::Kind::ASCII;
    const int basePixels = kind == EmojiItem::Kind::Emoji ? 32 : 19;
    QStringList lines = ascii ? value.split(u'\n') : QStringList{QString(value).replace(u'\n', u' ')};
    if (lines.size() > 4)
        lines = lines.mid(0, 4);

    // Shrink until the widest line and all lines fit, no lower than the minimum scale.
    QFont font = Style::itemFont(basePixels, ascii);
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString& line : lines)
        widest = qMax(widest, metrics.horizontalAdvance(line));
    double scale = 1;
    if (widest > rect.width() && widest > 0)
        scale = rect.width() / widest;
    const double tall = metrics.height() * static_cast<double>(lines.size());
    if (tall > rect.height() && tall > 0)
        scale = qMin(scale, rect.height() / tall);
    scale = qMax(scale, minimumScale);
    font.setPixelSize(qMax(1, static_cast<int>(basePixels * scale)));

    painter.save();
    painter.setClipRect(rect);
    painter.setFont(font);
    painter.setPen(Style::color(Style::Role::Primary));
    const QFontMetricsF fitted(font);
    const double lineHeight = fitted.height();
    double y = rect.center().y() - lineHeight * static_cast<double>(lines.size()) / 2.0;
    for (const QString& line : lines) {
        const QString shown = fitted.elidedText(line, Qt::ElideRight, rect.width());
        painter.drawText(QRectF(rect.left(), y, rect.width(), lineHeight), Qt::AlignCenter, shown);
        y += lineHeight;
    }
    painter.restore();
}

void LibraryItemCard::paint(QPainter& painter, const QRectF& rect, const EmojiItem& item, const QColor& background,
                            bool english)
{
    Style::paintCard(painter, rect, background, cornerRadius);
    const QRectF inner = rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const double glyphHeight = glyphLineHeight(item.kind);
    const double nameHeight = nameLineHeight(english);
    const double top = inner.center().y() - (glyphHeight + spacing + nameHeight) / 2.0;
    paintValue(painter, QRectF(inner.left(), top, inner.width(), glyphHeight), item.value, item.kind);

    const QString name = english && !item.englishName.isEmpty() ? item.englishName : item.title;
    const QRectF nameRect(inner.left(), top + glyphHeight + spacing, inner.width(), nameHeight);
    const QFont font = Style::systemFont(12);
    painter.save();
    painter.setFont(font);
    painter.setPen(Style::color(Style::Role::Secondary));
    painter.setClipRect(nameRect);
    if (english) {
        painter.drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, name);
    } else {
        const QString shown = QFontMetricsF(font).elidedText(name, Qt::ElideRight, nameRect.width());
        painter.drawText(nameRect, Qt::AlignCenter, shown);
    }
    painter.restore();
}

LibrarySectionIcon::LibrarySectionIcon(int symbolSize, QWidget* parent) : QWidget(parent), symbolSize_(symbolSize)
{
    setFixedSize(30, 20);
    setAccessibleName(QString()); // the title beside it names the section
}

void LibrarySectionIcon::setSection(LibrarySection section)
{
    section_ = section;
    update();
}

void LibrarySectionIcon::paint(QPainter& painter, const QRectF& frame, LibrarySection section, int symbolSize,
                               const QColor& color)
{
    if (section.isExpression()) {
        painter.save();
        painter.setFont(Style::systemFont(9.5, QFont::DemiBold, true));
        painter.setPen(color);
        painter.drawText(frame, Qt::AlignCenter, L10n::tr(u"(^_^)"_s));
        painter.restore();
        return;
    }
    const QRectF square(frame.center().x() - symbolSize / 2.0, frame.center().y() - symbolSize / 2.0, symbolSize,
                        symbolSize);
    Symbols::draw(painter, square, section.icon(), symbolSize, color);
}

void LibrarySectionIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, rect(), section_, symbolSize_, palette().color(foregroundRole()));
}

} // namespace pictokey
