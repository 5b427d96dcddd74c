#pragma once
#include "App/Shell/ApplicationControl.h"

#include <QIcon>
#include <QPalette>
#include <QPointer>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace pictokey {

// The shell's application control on Qt widgets: the tray icon and its menu, the palette,
// the program's windows. Accessory policy: the program's windows stay out of the taskbar.
class QtApplicationControl final : public ApplicationControl {
public:
    QtApplicationControl();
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

    // The tray glyph: the trigger's two dots in the palette's text colour with a light outline.
    static QIcon makeStatusIcon(const QPalette& palette);
    static QPalette lightPalette();
    static QPalette darkPalette();

private:
    static std::unique_ptr<QMenu> buildMenu(const QList<StatusMenuItem>& items);
    // Makes the menu current; the one it replaces is deleted once control returns to the loop.
    void swapMenu(std::unique_ptr<QMenu> menu);
    void applyPendingMenu();

    ActivationPolicy policy_ = ActivationPolicy::Regular;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QMenu> pendingMenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

} // namespace pictokey
