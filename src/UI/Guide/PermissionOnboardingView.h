#pragma once
#include "UI/Guide/GuideKit.h"
#include "UI/Guide/PermissionOnboardingModel.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QPushButton;
class QVBoxLayout;

namespace pictokey {

struct BrowserAccessibilityHint;

// The first-run guide: welcome, permissions, ready. Fixed 480 by 592. Re-reads the status on
// showing and on every tick; every fact follows the published status at once. Never closes
// itself: leaving goes through the actions.
class PermissionOnboardingView : public QWidget {
    Q_OBJECT
public:
    using Page = PermissionOnboardingModel::Page;
    using Action = std::function<void()>;
    struct Actions {
        Action openSettings = [] {};        // request of the Input Monitoring row
        Action openControlSettings = [] {}; // request of the device-control row
        Action openListenPane = [] {};
        Action openControlPane = [] {};
        Action trySearch = [] {};
        Action finish = [] {};
    };

    PermissionOnboardingView(ShortcutStatus& status, Page page, Actions actions, GuideKit::TickSource ticks,
                             QWidget* parent = nullptr);
    ~PermissionOnboardingView() override;

    const PermissionOnboardingModel& model() const { return model_; }
    Page page() const { return model_.page(); }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* secondaryButton() const { return secondary_; } // null when there is none

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    void go(const PermissionOnboardingModel::Action& action);
    QWidget* welcomePage();
    QWidget* permissionsPage();
    QWidget* readyPage();
    QWidget* permissionRow(const QString& key, const QString& icon, const QString& title, const QString& detail,
                           bool authorized, const Action& request, const Action& openPane);
    QWidget* readyRow(const QString& icon, const QString& title, const QString& detail);
    QWidget* browserHintRow(const BrowserAccessibilityHint& hint);
    QWidget* footer();

    PermissionOnboardingModel model_;
    Actions actions_;
    GuideKit::TickSource ticks_;
    TimerHandle tick_;
    QVBoxLayout* outer_ = nullptr;
    QPointer<QWidget> content_;
    QPushButton* primary_ = nullptr;
    QPushButton* secondary_ = nullptr;
};

} // namespace pictokey
