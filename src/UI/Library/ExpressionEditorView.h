#pragma once
#include "UI/Library/PickerViewModel.h"

#include <QDialog>
#include <functional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace pictokey {

class AppLocalization;

// The sheet for a new or edited own face: name, text and kind. It stores nothing itself: `onSave`
// stores and throws the message to show; the sheet then stays open with everything typed.
// Escape cancels; Return in the name field and Ctrl+Return in the text save.
class ExpressionEditorView : public QDialog {
    Q_OBJECT
public:
    using SaveAction = std::function<void(const QString& title, const QString& value, EmojiItem::Kind kind)>;

    ExpressionEditorView(AppLocalization& localization, const ExpressionEditorDraft& draft, SaveAction onSave,
                         QWidget* parent = nullptr);

    const ExpressionEditorDraft& draft() const { return draft_; }
    QString title() const;
    QString value() const;
    EmojiItem::Kind kind() const { return kind_; }
    std::optional<QString> error() const { return error_; }
    QLineEdit* nameField() const { return name_; }
    QPlainTextEdit* valueField() const { return value_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QAbstractButton* kindButton(EmojiItem::Kind kind) const;

    void setKind(EmojiItem::Kind kind);
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void updateSaveButton();
    void applyValueFont();
    void showError(const QString& message);

    ExpressionEditorDraft draft_;
    SaveAction onSave_;
    EmojiItem::Kind kind_;
    std::optional<QString> error_;

    QLabel* heading_;
    QLabel* kindLabel_;
    QButtonGroup* kinds_;
    QLineEdit* name_;
    QLabel* valueLabel_;
    QPlainTextEdit* value_;
    QLabel* note_;
    QLabel* errorLabel_;
    QPushButton* cancel_;
    QPushButton* save_;
};

} // namespace pictokey
