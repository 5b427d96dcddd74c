#pragma once
#include "Data/EmojiItem.h"
#include "Data/LibraryNavigation.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace pictokey {

// The tile of one item in the browser grid: the value large, the name below, on a rounded fill.
// Drawn by the grids' delegate; it has no state of its own.
class LibraryItemCard {
public:
    static constexpr double cornerRadius = 9;

    // The tile's height: 82 (112 for ASCII faces), 16 more in the English interface.
    static int height(EmojiItem::Kind kind, bool english);
    static int glyphLineHeight(EmojiItem::Kind kind) { return kind == EmojiItem::Kind::ASCII ? 72 : 42; }
    static int nameLineHeight(bool english) { return english ? 32 : 16; }

    // Draws the tile into `rect` (full cell width, `height()` high).
    static void paint(QPainter& painter, const QRectF& rect, const EmojiItem& item, const QColor& background,
                      bool english);
    // The item's value drawn to fit its line (several lines for ASCII faces).
    static void paintValue(QPainter& painter, const QRectF& rect, const QString& value, EmojiItem::Kind kind);
    // The lines of a value as the card draws them: an ASCII face's own lines (at most four), else one.
    static QStringList valueLines(const QString& value, EmojiItem::Kind kind);
    // The kind's font for the value, shrunk until its widest line and all its lines fit `rect`, no
    // lower than the minimum scale.
    static QFont valueFont(const QRectF& rect, const QString& value, EmojiItem::Kind kind);
    // The name as drawn into `rect`: as many lines as the language allows (two in English, one
    // otherwise), each whole inside the rectangle, the last cut with an ellipsis when more remains.
    struct NameLine {
        QString text;
        QRectF rect;
    };
    static QList<NameLine> nameLines(const QRectF& rect, const QString& name, bool english);
};

// The small icon of a section: the section's symbol, or "(^_^)" for the expression sections,
// always in a 30 by 20 frame.
class LibrarySectionIcon : public QWidget {
    Q_OBJECT
public:
    explicit LibrarySectionIcon(int symbolSize, QWidget* parent = nullptr);
    void setSection(LibrarySection section);
    QSize sizeHint() const override { return {30, 20}; }

    static void paint(QPainter& painter, const QRectF& frame, LibrarySection section, int symbolSize,
                      const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LibrarySection section_;
    int symbolSize_;
};

} // namespace pictokey
