#pragma once
#include "UI/Settings/SettingsViewModel.h"
#include "UI/Settings/ShortcutPermissionCard.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <optional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace pictokey {

class AppInfoFooter;
class Bundle;
class EmojiCatalog;
class MainQueue;
class ShortcutPracticeCard;
class StorageLine;
class Workspace;
namespace SettingsKit {
class Card;
class Heading;
} // namespace SettingsKit

// The library window's settings section: one scrolling column of cards. Every control writes the
// preferences at once; there is no Save or Cancel. The page's own state lives in SettingsViewModel and
// starts afresh each time the section is shown.
class SettingsView final : public QScrollArea {
    Q_OBJECT
public:
    struct Environment {
        SettingsViewModel::Environment page;
        EmojiCatalog* catalog = nullptr;  // EmojiCatalog::shared() when null
        MainQueue* queue = nullptr;       // MainQueue::shared() when null
        Workspace* workspace = nullptr;   // application icons and the maker link; none: generic icons
        const Bundle* bundle = nullptr;   // Bundle::main() when null
        std::optional<QString> makerPage; // the build setting when none
    };

    explicit SettingsView(const Environment& environment, QWidget* parent = nullptr);
    ~SettingsView() override;

    // The revision a team candidate build shows in the footer (see AppInfoFooter).
    static std::optional<QString> teamCandidateRevision(const Bundle& bundle);

    SettingsViewModel& model() { return model_; }
    // The object names of the page's visible elements, top to bottom.
    QStringList visibleElements() const;
    ShortcutPermissionCard* permissionCard() const { return permissionCard_; }
    ShortcutPracticeCard* practiceCard() const { return practice_; }
    QLineEdit* customTriggerField() const { return customField_; }
    QLineEdit* domainField() const { return domainField_; }
    QLabel* noticeLabel() const { return notice_; }
    StorageLine* storageLine() const { return storageLine_; }
    QLabel* triggerErrorLabel() const { return triggerError_; }
    QComboBox* languagePicker() const { return language_; }
    AppInfoFooter* footer() const { return footer_; }
    QWidget* page() const { return page_; }
    // Brings every part up to date now.
    void refresh();

private:
    SettingsKit::Card* card(const QString& name);
    void build();
    void refreshTexts();
    void refreshTriggerRow();
    void refreshPermissionSlots();
    void refreshApps();
    void refreshWebsites();
    void refreshTones();
    void rebuildFooter();
    void restoreTabOrder();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Left and Right move among the buttons of one row.
    void joinArrowRow(const QList<QWidget*>& buttons);

    SettingsViewModel model_;
    EmojiCatalog* catalog_;
    MainQueue* queue_;
    Workspace* workspace_;
    const Bundle* bundle_;
    QString makerPage_;

    QWidget* page_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    SettingsKit::Heading* appearanceHeading_ = nullptr;
    QList<QPushButton*> appearance_;
    SettingsKit::Heading* languageHeading_ = nullptr;
    QComboBox* language_ = nullptr;
    SettingsKit::Heading* triggerHeading_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    QLineEdit* customField_ = nullptr;
    QLabel* triggerError_ = nullptr;
    QCheckBox* fullWidth_ = nullptr;
    QLabel* triggerCaption_ = nullptr;
    SettingsKit::Card* upperSlot_ = nullptr;
    SettingsKit::Card* lowerSlot_ = nullptr;
    QPointer<ShortcutPermissionCard> permissionCard_;
    ShortcutPracticeCard* practice_ = nullptr;
    SettingsKit::Heading* helpHeading_ = nullptr;
    QLabel* helpText_ = nullptr;
    SettingsKit::Heading* reportHeading_ = nullptr;
    QPushButton* reportButton_ = nullptr;
    QCheckBox* login_ = nullptr;
    QLabel* loginStatus_ = nullptr;
    QCheckBox* dock_ = nullptr;
    QLabel* dockNote_ = nullptr;
    QLabel* toneTitle_ = nullptr;
    QLabel* toneSubtitle_ = nullptr;
    QList<QToolButton*> tones_;
    SettingsKit::Heading* appsHeading_ = nullptr;
    QPushButton* addApps_ = nullptr;
    QLabel* appsEmpty_ = nullptr;
    QVBoxLayout* appRows_ = nullptr;
    QLabel* appsNote_ = nullptr;
    SettingsKit::Heading* websitesHeading_ = nullptr;
    QLineEdit* domainField_ = nullptr;
    QPushButton* addWebsite_ = nullptr;
    QVBoxLayout* websiteRows_ = nullptr;
    QLabel* websitesNote_ = nullptr;
    QLabel* notice_ = nullptr;
    StorageLine* storageLine_ = nullptr;
    QLabel* storageNote_ = nullptr;
    QHBoxLayout* footerSlot_ = nullptr;
    AppInfoFooter* footer_ = nullptr;

    // What the dynamic parts were last built from, so a refresh rebuilds only what changed.
    std::optional<std::pair<QStringList, bool>> builtChips_; // the chips' symbols and whether the field is open
    QList<QPushButton*> chipButtons_;
    std::optional<QStringList> builtApps_;     // id and name of each row
    std::optional<QStringList> builtWebsites_; // host of each row
    QList<QCheckBox*> appSwitches_;
    QList<QCheckBox*> websiteSwitches_;
    std::optional<SettingsViewModel::UpperSlot> builtUpper_;
    std::optional<bool> builtLower_;
};

} // namespace pictokey
