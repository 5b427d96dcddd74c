#pragma once
#include "Data/EmojiItem.h"
#include "Data/LibraryNavigation.h"
#include "Data/LibraryStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

namespace pictokey {

class EmojiCatalog;
class FeedbackWindowShowing;
class LanguageModel;
class MainQueue;
class Pasteboard;
class Processes;
class ShortcutStatus;
class Workspace;

// One request to open the own-expression editor; a new id opens a fresh sheet.
struct ExpressionEditorDraft {
    QUuid id;
    std::optional<CustomExpression> original; // none: a new expression
    EmojiItem::Kind kind = EmojiItem::Kind::Kaomoji;

    bool operator==(const ExpressionEditorDraft&) const = default;
};

// The library window's state and actions, without widgets. Every stored field is a property
// with a change signal; the reactions to a change run inside its setter, so an action that
// changes the section or selection and then sets its own feedback keeps that feedback.
class PickerViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY categoryChanged)
    Q_PROPERTY(QString alias READ alias WRITE setAlias NOTIFY aliasChanged)
    Q_PROPERTY(bool showsDeleteConfirmation READ showsDeleteConfirmation WRITE setShowsDeleteConfirmation NOTIFY
                   showsDeleteConfirmationChanged)
    Q_PROPERTY(bool searchExpanded READ searchExpanded NOTIFY searchExpandedChanged)
    Q_PROPERTY(bool searchIsFocused READ searchIsFocused WRITE setSearchIsFocused NOTIFY searchIsFocusedChanged)

public:
    // What the view works with; tests give private stores, a simulated pasteboard and a virtual queue.
    struct Environment {
        LibraryStore* library = nullptr;
        EmojiCatalog* catalog = nullptr;
        Pasteboard* pasteboard = nullptr;
        Processes* processes = nullptr;
        LanguageModel* languageModel = nullptr; // the combo section's generator
        // The settings section's permission facts, feedback window and application icons.
        ShortcutStatus* shortcutStatus = nullptr; // ShortcutStatus::shared() when null
        FeedbackWindowShowing* feedback = nullptr;
        Workspace* workspace = nullptr;
        MainQueue* queue = nullptr;
        QStringList arguments;
        // Whether the launch's "--open-settings" is still owed to a window: shared by the windows of one run, so
        // that only the first one follows it (none: no switch).
        std::shared_ptr<bool> settingsSwitchPending;
        std::optional<QString> bundleID;
        bool reduceMotion = false;
        // The path of a program found on PATH, or none (QStandardPaths when empty).
        std::function<std::optional<QString>(const QString& program)> findExecutable;

        // The running program's stores, pasteboard, processes, queue, arguments and settings.
        static Environment running();
    };

    // What the host gives at each showing.
    struct Inputs {
        std::function<void(const EmojiItem&)> onChoose = [](const EmojiItem&) {};
        std::function<void()> onClose = [] {};
        bool canInsert = false;
        bool startsInSettings = false;
    };

    // One row of the sidebar: a section, or (below the Emoji row) an emoji category.
    struct SidebarRow {
        LibrarySection section;
        std::optional<QString> category; // a category row
        QString title;
        QString icon; // the section's symbol name; empty for category rows
        bool selected = false;
        bool operator==(const SidebarRow&) const = default;
    };

    // The character viewers tried, in order.
    static const QStringList& characterViewers();
    static inline const QString openSettingsArgument = QStringLiteral("--open-settings");
    // A fresh pending switch for a launch with these arguments.
    static std::shared_ptr<bool> settingsSwitch(const QStringList& arguments);

    PickerViewModel(Environment environment, Inputs inputs, QObject* parent = nullptr);
    ~PickerViewModel() override;

    // --- Stored state ------------------------------------------------------------------
    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    LibrarySection section() const { return section_; }
    void setSection(LibrarySection section);
    const QString& category() const { return category_; }
    void setCategory(const QString& category);
    SymbolLibraryCategory symbolCategory() const { return symbolCategory_; }
    void setSymbolCategory(SymbolLibraryCategory category);
    const std::optional<QString>& selectedID() const { return selectedID_; }
    void setSelectedID(const std::optional<QString>& id);
    const QString& alias() const { return alias_; }
    void setAlias(const QString& alias);
    const std::optional<ExpressionEditorDraft>& editorDraft() const { return editorDraft_; }
    void setEditorDraft(const std::optional<ExpressionEditorDraft>& draft);
    const std::optional<CustomExpression>& deleteCandidate() const { return deleteCandidate_; }
    void setDeleteCandidate(const std::optional<CustomExpression>& expression);
    bool showsDeleteConfirmation() const { return showsDeleteConfirmation_; }
    void setShowsDeleteConfirmation(bool shows);
    const std::optional<CustomExpression>& lastDeletedExpression() const { return lastDeletedExpression_; }
    const std::optional<QString>& feedback() const { return feedback_; }
    void setFeedback(const std::optional<QString>& feedback);
    bool searchExpanded() const { return searchExpanded_; }
    bool searchIsFocused() const { return searchIsFocused_; }
    void setSearchIsFocused(bool focused);
    bool reduceMotion() const { return env_.reduceMotion; }
    const Inputs& inputs() const { return inputs_; }
    const Environment& environment() const { return env_; }

    // --- Derived values ----------------------------------------------------------------
    bool isPreview() const;
    // The GIFs, filtered by the normalised query against title and aliases.
    QList<LocalGIF> gifs() const;
    // The GIFs the browser shows: `gifs()` in the GIF section, none elsewhere.
    QList<LocalGIF> browserGIFs() const;
    QString navigationTitle() const;
    QList<EmojiItem> symbolMatches() const;
    QList<EmojiItem> items() const;
    // The tabs offered above the symbol grid and the matches per tab.
    QList<SymbolLibraryCategory> visibleSymbolCategories() const;
    QMap<SymbolLibraryCategory, int> symbolCounts() const;
    QList<SidebarRow> sidebarRows() const;
    static QStringList sidebarCategories(const QList<QString>& displayCategories);
    // Header, placeholder and empty-state texts of the current section.
    QString headerCountText() const;
    QString searchPlaceholder() const;
    // The narrowest grid column of the current section.
    int minimumColumnWidth() const;
    // How an item is named, and its card's tooltip, in the interface language.
    static QString itemName(const EmojiItem& item);
    static QString itemToolTip(const EmojiItem& item);
    std::optional<QString> gifLocation(const LocalGIF& gif) const;
    // The lasting line about the library's storage: why changes live in memory only, and where an
    // unreadable library was kept. Read afresh; storageChanged announces a change.
    std::optional<QString> storageLine() const;
    // The first character viewer on PATH; the browser offers its button only when there is one.
    std::optional<QString> characterViewer() const;

    LibraryStore& library() const { return *env_.library; }
    EmojiCatalog& catalog() const { return *env_.catalog; }

    // --- Actions -----------------------------------------------------------------------
    // When the view is shown: the settings section when asked for, then the first item.
    void appear();
    void openSearch();
    void closeSearch();
    void selectFirst();
    // Return in the search field.
    void useSelected();
    void copy(const EmojiItem& item);
    // Escape outside the field: collapses an expanded search, else closes the window.
    void escape();
    void selectSidebarRow(const SidebarRow& row);
    void newExpression();
    void editExpression(const CustomExpression& expression);
    void dismissEditor();
    // The editor's save; throws ExpressionValidationError with the message to show.
    void saveExpression(const QString& title, const QString& value, EmojiItem::Kind kind);
    void requestDelete(const CustomExpression& expression);
    void confirmDelete();
    void restoreDeletedExpression();
    void importGIFs();
    void openCharacterViewer();
    // A saved combo's "show" action: the emoji section with the combo selected.
    void showSavedCombo(const EmojiItem& item);

signals:
    void queryChanged();
    void sectionChanged();
    void categoryChanged();
    void symbolCategoryChanged();
    void selectedIDChanged();
    void aliasChanged();
    void editorDraftChanged();
    void deleteCandidateChanged();
    void showsDeleteConfirmationChanged();
    void lastDeletedExpressionChanged();
    void feedbackChanged();
    void searchExpandedChanged();
    void searchIsFocusedChanged();
    // The lists the browser shows may differ (query, section, category, tab or library changed).
    void contentChanged();
    void storageChanged();

private:
    void setSearchExpanded(bool expanded);
    void setLastDeletedExpression(const std::optional<CustomExpression>& expression);
    QList<EmojiItem> sectionResults() const;

    Environment env_;
    Inputs inputs_;

    QString query_;
    LibrarySection section_ = LibrarySection::Recent;
    QString category_ = LibraryNavigation::allEmojiCategory;
    SymbolLibraryCategory symbolCategory_ = SymbolLibraryCategory::All;
    std::optional<QString> selectedID_;
    QString alias_;
    std::optional<ExpressionEditorDraft> editorDraft_;
    std::optional<CustomExpression> deleteCandidate_;
    bool showsDeleteConfirmation_ = false;
    std::optional<CustomExpression> lastDeletedExpression_;
    std::optional<QString> feedback_;
    bool searchExpanded_ = false;
    bool searchIsFocused_ = false;
    mutable std::optional<std::optional<QString>> characterViewer_;
};

} // namespace pictokey
