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

    QMenu* statusMenu() const { return menu_.get(); }
    QSystemTrayIcon* statusItem() const { return tray_.get(); }

    // The tray glyph: the trigger's two dots in the palette's text colour with a light outline.
    static QIcon makeStatusIcon(const QPalette& palette);
    static QPalette lightPalette();
    static QPalette darkPalette();

private:
    ActivationPolicy policy_ = ActivationPolicy::Regular;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

} // namespace pictokey
