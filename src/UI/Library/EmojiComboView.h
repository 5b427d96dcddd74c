#pragma once
#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pictokey {

class AppLocalization;
class EmojiComboViewModel;

// One generated combo to choose: the combo shrunk to fit on a tinted card.
class ComboChoiceButton : public QAbstractButton {
    Q_OBJECT
public:
    ComboChoiceButton(const QString& combo, bool selected, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_;
};

// The combo section: examples, the phrase row, the choices and keyword row, the status line
// and the saved combos, with a window-modal confirmation before a deletion.
class EmojiComboView : public QScrollArea {
    Q_OBJECT
public:
    EmojiComboView(EmojiComboViewModel& model, AppLocalization& localization, QWidget* parent = nullptr);

    QLineEdit* promptField() const { return promptField_; }
    QPushButton* generateButton() const { return generateButton_; }
    QLineEdit* keywordField() const { return keywordField_; }
    QPushButton* saveButton() const { return saveButton_; }
    QLabel* messageLabel() const { return messageLabel_; }
    QLabel* privacyNote() const { return privacyNote_; }
    QMessageBox* deleteAlert() const { return deleteAlert_; }

private:
    void build();
    void rebuildChoices();
    void rebuildSaved();
    void refreshControls();
    void presentDeleteConfirmation();

    EmojiComboViewModel& model_;
    QLineEdit* promptField_ = nullptr;
    QPushButton* generateButton_ = nullptr;
    QWidget* choicesArea_ = nullptr;
    QWidget* choiceRow_ = nullptr;
    QLineEdit* keywordField_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QLabel* privacyNote_ = nullptr;
    QVBoxLayout* savedLayout_ = nullptr;
    QPointer<QMessageBox> deleteAlert_;
};

} // namespace pictokey
