#pragma once
#include "UI/Common/Style.h"

#include <QColor>
#include <QFrame>
#include <QString>

class QLabel;
class QVBoxLayout;

namespace pictokey::SettingsKit {

QColor green();
QColor orange();

// The container of every card on the settings page: a vertical stack, 14 apart, 18 inside, over a
// faint rounded fill.
class Card final : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);
    QVBoxLayout* stack() const { return stack_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* stack_;
};

// A card's heading: the title with its symbol, and a wrapping subtitle under it.
class Heading final : public QWidget {
    Q_OBJECT
public:
    Heading(const QString& icon, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& subtitle);
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

private:
    QLabel* title_;
    QLabel* subtitle_;
};

// A symbol in a fixed square.
QLabel* symbol(const QString& name, int pixelSize, const Style::Shade& shade, int box);
void setSymbol(QLabel* label, const QString& name, int pixelSize, const Style::Shade& shade);
// A label in the system font at `pixelSize` in `shade`; wrapping when asked.
QLabel* text(int pixelSize, const Style::Shade& shade, bool wrap = false, int weight = 400);

} // namespace pictokey::SettingsKit
