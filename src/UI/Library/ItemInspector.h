#pragma once
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace pictokey {

class AppLocalization;
class ItemInspectorModel;
class PickerViewModel;

// The library window's right-hand pane: preview, name, usage, Use and Copy (Edit and Delete for
// own faces, Copy GIF for GIFs), then the keyword editor. Rebuilt from the model on every change.
class ItemInspector : public QWidget {
    Q_OBJECT
public:
    ItemInspector(ItemInspectorModel& model, PickerViewModel& picker, AppLocalization& localization,
                  QWidget* parent = nullptr);

    void rebuild();

    QPushButton* useButton() const { return useButton_; }
    QPushButton* copyButton() const { return copyButton_; }
    QLineEdit* aliasField() const { return aliasField_; }
    QPushButton* addAliasButton() const { return addButton_; }

private:
    void buildItem(QVBoxLayout* stack);
    void buildGIF(QVBoxLayout* stack);
    void buildKeywordEditor(QVBoxLayout* stack);
    QWidget* disclosure(const QString& key, const QString& title, QWidget* content);

    ItemInspectorModel& model_;
    PickerViewModel& picker_;
    QWidget* content_ = nullptr;
    QPointer<QPushButton> useButton_;
    QPointer<QPushButton> copyButton_;
    QPointer<QLineEdit> aliasField_;
    QPointer<QPushButton> addButton_;
    QSet<QString> expanded_; // disclosure groups the user opened, for the current selection
};

} // namespace pictokey
