#pragma once
#include "UI/Inline/InlinePickerViewModel.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace pictokey {

// One candidate row: the value, the name, the second name and, when
// highlighted, the return symbol. Clicking it chooses the item.
class InlinePickerRow final : public QAbstractButton {
    Q_OBJECT
public:
    explicit InlinePickerRow(const InlinePickerViewModel::Row& row, QWidget* parent = nullptr);
    const InlinePickerViewModel::Row& row() const { return row_; }
    // Shows another row in place (redrawn only when it differs).
    void setRow(const InlinePickerViewModel::Row& row);
    QSize sizeHint() const override;
    // The value's font: the item's kind's font, shrunk to the value's width down to half its size.
    static QFont valueFont(const InlinePickerViewModel::Row& row);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InlinePickerViewModel::Row row_;
};

// The candidate list drawn from its view-model, 248 wide; embeddable (the
// settings' practice card shows it too). It never takes focus. Its row
// widgets are kept and drawn anew; only a change in their number adds or
// removes some.
class InlinePickerView final : public QWidget {
    Q_OBJECT
public:
    explicit InlinePickerView(InlinePickerViewModel* model, QWidget* parent = nullptr);

    InlinePickerViewModel* model() const { return model_; }
    QList<InlinePickerRow*> rowWidgets() const { return rows_; }
    QToolButton* closeButton() const { return close_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* hintLabel() const { return hint_; }
    QLabel* emptyLabel() const { return empty_; }
    QSize sizeHint() const override;

private:
    void rebuild();

    InlinePickerViewModel* model_;
    QWidget* header_;
    QLabel* title_;
    QLabel* count_;
    QLabel* hint_;
    QToolButton* close_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QLabel* empty_;
    QList<InlinePickerRow*> rows_;
};

} // namespace pictokey
