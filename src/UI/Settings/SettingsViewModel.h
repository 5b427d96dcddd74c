#pragma once
#include "Data/AppPreferences.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace pictokey {

class FeedbackWindowShowing;
class ShortcutStatus;

// The settings page's own state and every action of its cards, without widgets. The preferences and the
// permission facts stay in their shared objects; this holds only what the page forgets when it is left
// (the custom-trigger field, the trigger error, the website field and the notice line). Main thread.
class SettingsViewModel : public QObject {
    Q_OBJECT
public:
    struct Environment {
        AppPreferences* preferences = nullptr;     // AppPreferences::shared() when null
        ShortcutStatus* status = nullptr;          // ShortcutStatus::shared() when null
        FeedbackWindowShowing* feedback = nullptr; // the feedback window; "回報問題…" does nothing without one
        bool isPreview = false;                    // the library-only preview build
    };

    // What stands in the upper of the two permission slots.
    enum class UpperSlot { Nothing, PreviewHeading, PermissionCard };

    struct TriggerChip {
        QString symbol;
        bool selected = false;
        QString accessibilityLabel;
        QString accessibilityValue;
        bool operator==(const TriggerChip&) const = default;
    };

    struct ToneButton {
        SkinTone tone = SkinTone::Standard;
        QString sample;
        QString toolTip; // the tone's name
        QString accessibilityLabel;
        QString accessibilityValue;
        bool selected = false;
        bool operator==(const ToneButton&) const = default;
    };

    explicit SettingsViewModel(Environment environment, QObject* parent = nullptr);

    AppPreferences& preferences() const { return *preferences_; }
    ShortcutStatus& status() const { return *status_; }
    bool isPreview() const { return isPreview_; }

    // --- Page state ---------------------------------------------------------------------
    const QString& customTrigger() const { return customTrigger_; }
    void setCustomTrigger(const QString& text);
    const std::optional<QString>& triggerError() const { return triggerError_; }
    bool editingCustomTrigger() const { return editingCustomTrigger_; }
    const QString& domain() const { return domain_; }
    void setDomain(const QString& text);
    const std::optional<QString>& notice() const { return notice_; }
    // The lasting line while the choices cannot be stored (read afresh; `changed` announces it).
    std::optional<QString> storageLine() const;

    // --- What the page shows ------------------------------------------------------------
    QString headerSubtitle() const;
    // Accessibility or required Input Monitoring missing, or the keyboard monitor not running.
    bool hasPermissionGap() const;
    UpperSlot upperSlot() const;
    bool lowerSlotShowsCard() const;
    // The login line under its checkbox: the preview text, else the login item status in the current language.
    QString loginStatusLine() const;
    QList<TriggerChip> triggerChips() const;
    QString triggerCaption() const;
    QList<ToneButton> toneButtons() const;
    static QString toneName(SkinTone tone);
    // The "加入" button: the field holds more than white space.
    bool canAddWebsite() const;

    // --- Actions ------------------------------------------------------------------------
    void chooseAppearance(AppAppearanceMode mode);
    void chooseLanguage(AppLanguage language);
    // A chip: its error (or none) replaces the trigger error.
    void chooseTrigger(const QString& symbol);
    void openCustomTrigger();
    void applyCustomTrigger();
    // Escape in the field: closes it and forgets the typed text; the error stays.
    void cancelCustomTrigger();
    void setFullWidthTrigger(bool allowed);
    void setLaunchAtLogin(bool launch);
    void setAlwaysShowInDock(bool show);
    void chooseSkinTone(SkinTone tone);
    void reportProblem();
    void addApps();
    void setAppEnabled(bool enabled, const QString& id);
    void removeApp(const QString& id);
    void addWebsite();
    void setWebsiteEnabled(bool enabled, const QString& id);
    void removeWebsite(const QString& id);

signals:
    // Any of the page's own state changed; the shared objects announce their own changes.
    void changed();
    // Keyboard focus should move into the custom-trigger field.
    void customTriggerFocusRequested();

private:
    void setNotice(const std::optional<QString>& notice);

    AppPreferences* preferences_;
    ShortcutStatus* status_;
    FeedbackWindowShowing* feedback_;
    bool isPreview_;

    QString customTrigger_;
    std::optional<QString> triggerError_;
    bool editingCustomTrigger_ = false;
    QString domain_;
    std::optional<QString> notice_;
};

} // namespace pictokey
