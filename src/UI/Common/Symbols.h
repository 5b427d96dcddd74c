#pragma once
#include <QColor>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <optional>

class QPainter;

namespace pictokey::Symbols {

// The symbol names the views use, each with the code point of its glyph in the compiled-in
// symbol font.
const QHash<QString, char32_t>& table();

// The glyph of a name; none (logged once per name) for a name the table lacks.
std::optional<char32_t> glyph(const QString& name);

// The symbol font at a pixel size; loaded from the resources on first use.
QFont font(int pixelSize);
QString fontFamily();
QString fontResourcePath();

// Draws the symbol centred in the rectangle; an unknown name draws nothing.
void draw(QPainter& painter, const QRectF& rect, const QString& name, int pixelSize, const QColor& color);
// The symbol as an icon of edge `pixelSize` (for buttons); empty for an unknown name.
QIcon icon(const QString& name, int pixelSize, const QColor& color);

} // namespace pictokey::Symbols
