#pragma once
#include "App/Shell/ShortcutStatus.h"

#include <QString>
#include <optional>

namespace pictokey {

// What the first-run guide shows and does on each page, from the permission status read now.
// Texts are looked up at each call so a change of language shows at the next refresh.
class PermissionOnboardingModel {
public:
    enum class Page { Welcome = 0, Permissions = 1, Ready = 2 };
    static constexpr int pageCount = 3;

    // Where a button leads: another page, or leaving the guide.
    struct Action {
        std::optional<Page> page; // none: finish
        bool operator==(const Action&) const = default;
    };

    struct SecondaryButton {
        QString title;
        Action action;
    };

    PermissionOnboardingModel(ShortcutStatus& status, Page page) : status_(status), page_(page) { }

    Page page() const { return page_; }
    void setPage(Page page) { page_ = page; }
    ShortcutStatus& status() const { return status_; }

    bool requiredMissing() const { return readiness().requiredMissing(); }
    bool allSet() const { return readiness().fullyReady(); }
    bool starting() const { return !requiredMissing() && !readiness().keyboardReady; }

    bool canContinue() const;
    QString readyTitle() const;
    QString readyDescription() const;
    QString readyKeyboardDetail() const;
    QString permissionSummary() const;
    QString permissionsExplanation() const;
    QString primaryActionTitle() const;
    // None when the primary button does nothing (it is disabled then).
    std::optional<Action> primaryAction() const;
    std::optional<SecondaryButton> secondaryButton() const;
    // 48 for the permissions page in English or with a browser's notice, otherwise 90.
    int topPadding() const;
    // The accessible name of the page dot at `index` (0-based).
    static QString dotName(int index);

private:
    PermissionReadiness readiness() const { return status_.readiness(); }

    ShortcutStatus& status_;
    Page page_;
};

} // namespace pictokey
