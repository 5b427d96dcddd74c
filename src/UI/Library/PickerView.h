#pragma once
#include "UI/Library/ExpressionEditorView.h"
#include "UI/Library/PickerViewModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QShortcut;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace pictokey {

class AdaptiveGridView;
class AppLocalization;
class GIFGridView;
class ItemInspectorModel;
class ItemGridModel;
class LibrarySectionIcon;
class LibrarySidebar;
class StorageLine;
class SymbolCategoryTabs;
namespace Style {
class EmptyStateView;
}

// The library window's content: sidebar, toolbar with the search capsule, the browser of the
// current section and the inspector column. A host makes a new one at every showing (so every
// field starts fresh), gives it its inputs and shows it; the widgets only draw the view-model
// and forward input to it.
class PickerView : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 218;
    static constexpr int toolbarHeight = 52;
    static constexpr int inspectorWidth = 245;

    PickerView(PickerViewModel::Environment environment, PickerViewModel::Inputs inputs, AppLocalization& localization,
               QWidget* parent = nullptr);
    ~PickerView() override;

    PickerViewModel& model() { return *model_; }
    // Brings every part up to date with the model now (a refresh otherwise waits for the event loop).
    void refreshNow();

    // For tests and screenshots.
    QLineEdit* searchField() const { return searchField_; }
    QToolButton* searchButton() const { return searchButton_; }
    LibrarySidebar* sidebar() const { return sidebar_; }
    AdaptiveGridView* itemGrid() const { return itemGrid_; }
    ItemGridModel& itemGridModel() const { return *itemModel_; }
    GIFGridView* gifGrid() const { return gifGrid_; }
    SymbolCategoryTabs* symbolTabs() const { return symbolTabs_; }
    Style::EmptyStateView* emptyState() const { return emptyState_; }
    ExpressionEditorView* editor() const { return editor_; }
    QLabel* feedbackLabel() const { return feedback_; }
    StorageLine* storageLine() const { return storageLine_; }
    QWidget* searchCapsule() const { return capsule_; }
    QMessageBox* deleteAlert() const { return deleteAlert_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeSidebarColumn();
    QWidget* makeToolbar();
    QWidget* makeBrowser();
    void scheduleRefresh();
    void refreshToolbar();
    void refreshBrowser();
    void retranslate();
    // The library's lasting storage line; the settings section shows its own.
    void refreshStorageLine();
    // The combo or statistics section, made afresh whenever that section is entered.
    QWidget* sectionPane(LibrarySection section);
    void animateSearch(bool expanded);
    void presentEditor();
    void presentDeleteConfirmation();

    std::unique_ptr<PickerViewModel> model_;
    AppLocalization& localization_;
    std::unique_ptr<ItemInspectorModel> inspectorModel_;
    QPointer<QWidget> sectionPane_;
    std::optional<LibrarySection> paneSection_;
    bool refreshPending_ = false;
    bool appeared_ = false;

    LibrarySidebar* sidebar_ = nullptr;
    QLabel* privacyNote_ = nullptr;
    LibrarySectionIcon* titleIcon_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* capsule_ = nullptr;
    QToolButton* searchButton_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QToolButton* collapseButton_ = nullptr;
    QShortcut* findShortcut_ = nullptr;
    QVariantAnimation* capsuleAnimation_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* browser_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QScrollArea* inspector_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* restoreButton_ = nullptr;
    QPushButton* newExpressionButton_ = nullptr;
    QPushButton* characterViewerButton_ = nullptr;
    QPushButton* addGIFButton_ = nullptr;
    SymbolCategoryTabs* symbolTabs_ = nullptr;
    QLabel* feedback_ = nullptr;
    StorageLine* storageLine_ = nullptr;
    QStackedWidget* grids_ = nullptr;
    AdaptiveGridView* itemGrid_ = nullptr;
    ItemGridModel* itemModel_ = nullptr;
    GIFGridView* gifGrid_ = nullptr;
    Style::EmptyStateView* emptyState_ = nullptr;
    QPointer<ExpressionEditorView> editor_;
    QPointer<QMessageBox> deleteAlert_;
};

} // namespace pictokey
