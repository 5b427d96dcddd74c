#pragma once
#include "Data/EmojiItem.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QPainter;
class QPushButton;

namespace pictokey::Style {

// Sizes are logical pixels throughout.

// The hierarchical foreground styles and the accent, from the application palette.
enum class Role { Primary, Secondary, Tertiary, Quaternary, Accent };
QColor color(Role role, const QPalette& palette);
QColor color(Role role);
// A role colour at an extra opacity (fills such as "primary at 0.12").
QColor color(Role role, double opacity);
QColor windowBackground(double opacity);

// A colour as the views ask for it: a role of the palette at an extra opacity, resolved against the
// application palette whenever it is needed, or a fixed colour (a status green or orange) that reads
// the same in every appearance.
class Shade {
public:
    Shade(Role role, double opacity = 1.0) : role_(role), opacity_(opacity) { }
    explicit Shade(const QColor& fixed) : fixed_(fixed) { }
    QColor resolve() const;
    QColor resolve(const QPalette& palette) const;
    bool followsPalette() const { return role_.has_value(); }
    std::optional<Role> role() const { return role_; }
    double opacity() const { return opacity_; }

private:
    std::optional<Role> role_;
    double opacity_ = 1.0;
    QColor fixed_;
};

// These set a widget's colour or symbol now and again whenever the palette changes (the appearance
// switched while the view is open), so nothing stays in the colours of the appearance it was built in.
// A widget's text colour (labels, check boxes, buttons).
void setForeground(QWidget* widget, const Shade& shade);
// A widget's filled background.
void setBackground(QWidget* widget, const Shade& shade);
// A symbol as a label's picture, `pixelSize` square.
void setSymbol(QLabel* label, const QString& name, int pixelSize, const Shade& shade);
// A symbol as a button's icon.
void setSymbolIcon(QAbstractButton* button, const QString& name, int pixelSize, const Shade& shade);
// Anything else a view sets from a colour (a style sheet): `apply` runs now and again with the colour
// resolved anew whenever the palette changes. `aspect` names it, so setting it again replaces it.
void follow(QWidget* widget, const char* aspect, const Shade& shade,
            std::function<void(QWidget* widget, const QColor& color)> apply);
// A style sheet that leaves the colours to the palette; a widget with a style sheet keeps the palette
// it was polished with, so the sheet is set again whenever the palette changes.
void setStyleSheet(QWidget* widget, const QString& sheet);
// A button whose action deletes something: its text in red in every appearance.
void markDestructive(QAbstractButton* button);
QColor destructiveColor();

enum class TextStyle { Title2, Title3, Headline, Body, Callout, Caption };
QFont font(TextStyle style);
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);
QFont systemFont(double pixelSize, QFont::Weight weight, bool monospaced);
// The colour emoji font alone, without fallback to other fonts: a sequence whose joiners or
// selectors another font also has is then shaped as one cluster instead of being cut in pieces.
QFont emojiFont(int pixelSize);
QString emojiFamily();
// Whether the colour emoji font draws every character of `value` (joiners, variation selectors
// and tag characters aside, which it needs only inside its sequences).
bool emojiFontCovers(const QString& value);
// The font of an item's value by its kind: an emoji in the colour emoji font alone when that font
// covers it, else in the colour font followed by the text fonts; a face or a symbol in the text
// fonts (monospaced for ASCII faces), so its underscores, digits and hearts stay text.
QFont itemFont(int pixelSize, EmojiItem::Kind kind, const QString& value);

// Rounded tiles and capsules filled with one colour.
void paintCard(QPainter& painter, const QRectF& rect, const QColor& fill, double radius);
void paintCapsule(QPainter& painter, const QRectF& rect, const QColor& fill);

// Whether the desktop asks for no animations: the GNOME "enable-animations" setting read once;
// false when it cannot be read.
bool reduceMotion();
// The same from the setting's text as `gsettings get` prints it (none when unreadable).
bool reduceMotionFromSetting(const std::optional<QString>& enableAnimations);

// A one-line label that shrinks its font down to a minimum scale before it elides.
class FitLabel : public QWidget {
    Q_OBJECT
public:
    explicit FitLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    void setMinimumScale(double scale) { minimumScale_ = scale; }
    void setAlignment(Qt::Alignment alignment) { alignment_ = alignment; }
    void setColor(const QColor& color) { color_ = color; }
    QSize sizeHint() const override;

    // The font that fits `text` into `width`, scaled no lower than `minimumScale`.
    static QFont fittedFont(const QFont& base, const QString& text, double width, double minimumScale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    double minimumScale_ = 0.45;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    std::optional<QColor> color_;
};

// A block of text of at most `maximumLines` lines, centred, that shrinks its font down to a minimum
// scale before it cuts anything. Wrapping text breaks its lines to the width first and shrinks only
// when it would need more lines; text that does not wrap keeps each of its own lines whole (a face
// drawn over several lines keeps its shape) and shrinks until the widest one fits.
class FitTextBlock : public QWidget {
    Q_OBJECT
public:
    struct Fitted {
        QFont font;
        QStringList lines;
        double lineHeight = 0;
    };

    explicit FitTextBlock(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    void setMaximumLines(int lines) { maximumLines_ = lines; }
    void setMinimumScale(double scale) { minimumScale_ = scale; }
    void setWraps(bool wraps) { wraps_ = wraps; }
    void setMinimumBlockHeight(int height) { minimumBlockHeight_ = height; }
    // The lines and the font as drawn at the widget's width.
    Fitted fitted() const { return fit(font(), text_, width(), maximumLines_, minimumScale_, wraps_); }

    static Fitted fit(const QFont& base, const QString& text, double width, int maximumLines, double minimumScale,
                      bool wraps);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    int maximumLines_ = 16;
    double minimumScale_ = 0.4;
    bool wraps_ = true;
    int minimumBlockHeight_ = 0;
};

// What a list shows when it has nothing: a faint symbol, a title, a description and
// optionally one action button.
class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    explicit EmptyStateView(QWidget* parent = nullptr);
    void setContent(const QString& symbol, const QString& title, const QString& description,
                    const QString& actionTitle = {}, std::function<void()> action = {});
    QString title() const;
    QString description() const;
    QPushButton* actionButton() const { return button_; }

private:
    QLabel* symbol_;
    QLabel* title_;
    QLabel* description_;
    QPushButton* button_;
    std::function<void()> action_;
};

} // namespace pictokey::Style
