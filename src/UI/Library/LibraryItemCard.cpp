#include "UI/Library/LibraryItemCard.h"

#include "Data/L10n.h"
#include "UI/Common/Style.h"
#include "UI/Common/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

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

QStringList LibraryItemCard::valueLines(const QString& value, EmojiItem::Kind kind)
{
    QStringList lines =
        kind == EmojiItem::Kind::ASCII ? value.split(u'\n') : QStringList{QString(value).replace(u'\n', u' ')};
    if (lines.size() > 4)
        lines = lines.mid(0, 4);
    return lines;
}

QFont LibraryItemCard::valueFont(const QRectF& rect, const QString& value, EmojiItem::Kind kind)
{
    const int basePixels = kind == EmojiItem::Kind::Emoji ? 32 : 19;
    const QStringList lines = valueLines(value, kind);
    QFont font = Style::itemFont(basePixels, kind, value);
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
    return font;
}

void LibraryItemCard::paintValue(QPainter& painter, const QRectF& rect, const QString& value, EmojiItem::Kind kind)
{
    const QStringList lines = valueLines(value, kind);
    const QFont font = valueFont(rect, value, kind);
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

QList<LibraryItemCard::NameLine> LibraryItemCard::nameLines(const QRectF& rect, const QString& name, bool english)
{
    const int maximum = english ? 2 : 1;
    const QFont font = Style::systemFont(12);
    const QFontMetricsF metrics(font);
    // Lines sit closer than the font's spacing when that is what keeps them whole inside the rectangle.
    const double lineHeight = qMin(metrics.lineSpacing(), rect.height() / maximum);
    QTextLayout layout(name, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList texts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(rect.width());
        if (texts.size() == maximum - 1) {
            // The last line allowed takes the rest of the name, cut to its width.
            texts << metrics.elidedText(name.mid(line.textStart()).trimmed(), Qt::ElideRight, rect.width());
            break;
        }
        texts << name.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    QList<NameLine> lines;
    double y = rect.center().y() - lineHeight * static_cast<double>(texts.size()) / 2.0;
    for (const QString& text : texts) {
        lines.append({text, QRectF(rect.left(), y, rect.width(), lineHeight)});
        y += lineHeight;
    }
    return lines;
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
    painter.save();
    painter.setFont(Style::systemFont(12));
    painter.setPen(Style::color(Style::Role::Secondary));
    for (const NameLine& line : nameLines(nameRect, name, english))
        painter.drawText(line.rect, Qt::AlignCenter | Qt::TextSingleLine, line.text);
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
