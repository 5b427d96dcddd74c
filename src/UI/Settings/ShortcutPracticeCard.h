#pragma once
#include "Foundation/MainQueue.h"
#include "UI/Settings/PracticeCardModel.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace pictokey {

class InlinePickerView;
class InlinePickerViewModel;

// The practice card: a real text field of the program's own, the candidate list that follows its token
// as the inline panel does elsewhere, and the line that says whether the keyboard monitor noticed the
// typed trigger, redrawn every half second while the card is shown.
class ShortcutPracticeCard final : public QWidget {
    Q_OBJECT
public:
    ShortcutPracticeCard(PracticeCardModel::Environment environment, MainQueue& queue, QWidget* parent = nullptr);
    ~ShortcutPracticeCard() override;

    PracticeCardModel& model() { return model_; }
    PracticeTextField* field() const { return field_; }
    InlinePickerView* list() const { return list_; }
    QLabel* detectionLabel() const { return detectionText_; }
    QLabel* fullWidthHintLabel() const { return hint_; }
    QPushButton* clearButton() const { return clear_; }
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshDetectionLine();

    PracticeCardModel model_;
    MainQueue& queue_;
    TimerHandle lineTimer_;
    QLabel* title_;
    QLabel* subtitle_;
    QList<QLabel*> steps_;
    PracticeTextField* field_;
    InlinePickerViewModel* listModel_;
    QWidget* listFrame_;
    InlinePickerView* list_;
    QLabel* hintSymbol_;
    QLabel* hint_;
    QWidget* hintRow_;
    QLabel* detectionSymbol_;
    QLabel* detectionText_;
    QPushButton* clear_;
};

} // namespace pictokey
