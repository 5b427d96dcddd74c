#pragma once
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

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
// Sets a label's (or any widget's) text colour.
void setForeground(QWidget* widget, const QColor& color);

enum class TextStyle { Title2, Title3, Headline, Body, Callout, Caption };
QFont font(TextStyle style);
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);
QFont systemFont(double pixelSize, QFont::Weight weight, bool monospaced);
// An item's value: the colour emoji font first, then the system font.
QFont itemFont(int pixelSize, bool monospaced);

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
