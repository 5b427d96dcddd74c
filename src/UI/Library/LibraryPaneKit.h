#pragma once
#include "UI/Common/Style.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

class QFrame;
class QScrollArea;

namespace pictokey::PaneKit {

// A label in a font and role colour; `wraps` lets it take as many lines as it needs.
QLabel* label(const QString& text, const QFont& font, Style::Role role = Style::Role::Primary, bool wraps = false,
              QWidget* parent = nullptr);
// A thin horizontal line in the quaternary colour.
QFrame* divider();
// A frameless vertical scroller whose content takes its width.
void setUpVerticalScroller(QScrollArea* area);

// Marks a widget that shows the user's or the catalog's data (names, keywords), not interface text.
void markData(QWidget* widget);
// Text the user can select and copy, as a label.
void makeSelectable(QLabel* label);

// A rounded card behind its children, filled in one colour.
class Card : public QWidget {
    Q_OBJECT
public:
    Card(Style::Shade fill, double radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style::Shade fill_;
    double radius_;
};

} // namespace pictokey::PaneKit
