#pragma once
#include "App/Shell/ApplicationControl.h"

#include <QIcon>
#include <QPalette>
#include <QPointer>
#include <functional>
#include <memory>

class QMenu;
class QObject;
class QSystemTrayIcon;
class QWidget;

namespace pictokey {

// The shell's application control on Qt widgets: the tray icon and its menu, the palette,
// the program's windows. Accessory policy: the program's own windows (its panels and dialogs)
// stay out of the taskbar, those on screen now and those shown later; their types stay, and
// the tray icon's window, menus and popups are never touched.
class QtApplicationControl final : public ApplicationControl {
public:
    // Keeps one window out of the taskbar (true) or lets it in; the desktop's own way.
    using TaskbarHint = std::function<void(QWidget* window, bool skipTaskbar)>;

    explicit QtApplicationControl(TaskbarHint taskbarHint = {});
    ~QtApplicationControl() override;

    ActivationPolicy activationPolicy() const override { return policy_; }
    void setActivationPolicy(ActivationPolicy policy) override;
    void applyAppearance(AppAppearanceMode mode) override;
    void activate() override;
    void terminate() override;
    bool installStatusItem(const QString& tooltip) override;
    void setStatusMenu(const QList<StatusMenuItem>& items) override;

    // The menu the tray shows now; a rebuild while it is open waits in the pending one until it closes.
    QMenu* statusMenu() const { return menu_.get(); }
    QMenu* pendingStatusMenu() const { return pendingMenu_.get(); }
    QSystemTrayIcon* statusItem() const { return tray_.get(); }

    // The tray's picture: the program's icon (the windows' and the desktop entry's), drawn at each of
    // `statusIconSizes`, with a faint light edge when the palette is dark.
    static QIcon makeStatusIcon(const QPalette& palette);
    static constexpr int statusIconSizes[] = {16, 22, 24, 32, 48, 64};
    static inline const QString programIconPath = QStringLiteral(":/bundle/icons/pictokey.svg");
    static QPalette lightPalette();
    static QPalette darkPalette();

    // Whether the policy applies to the window: a window of the program's own that the taskbar
    // can list (a plain window or a dialog), not the tray icon's, a menu or a popup.
    static bool isOwnPanel(const QWidget* window);

private:
    void applyTaskbarHint(QWidget* window) const;

    static std::unique_ptr<QMenu> buildMenu(const QList<StatusMenuItem>& items);
    // Makes the menu current; the one it replaces is deleted once control returns to the loop.
    void swapMenu(std::unique_ptr<QMenu> menu);
    void applyPendingMenu();

    ActivationPolicy policy_ = ActivationPolicy::Regular;
    TaskbarHint taskbarHint_;
    std::unique_ptr<QObject> showWatcher_; // applies the policy to each window as it is shown
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QMenu> pendingMenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

} // namespace pictokey
