#pragma once
// Fcitx 5 for one desktop test, started through the desktop's helper with its
// test profile (US keyboard and Chewing) in a private folder, and stopped by
// its process id when the session goes.
#include "App/Fallback/LineNativeQueryPanel.h"
#include "Platform/Linux/LinuxInputMethodControl.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {
class Platform;
}

namespace pictokey::testing {

// The running program's native panel runtime on the test's desktop, in this process.
LineNativeQueryPanel::Runtime nativePanelRuntime(Platform& platform,
                                                 std::optional<double> focusSettleTime = std::nullopt);

// The first row's value once the panel composed its keyword, committed it and shows its rows;
// nothing while it is still on its way.
std::optional<QString> committedFirstRow(const std::shared_ptr<LineNativeQueryPanel>& panel);

class FcitxTestSession {
public:
    // Null with the reason when the desktop offers no helper or Fcitx does not come up.
    static std::unique_ptr<FcitxTestSession> start(QString* whyNot);
    ~FcitxTestSession();

    LinuxInputMethodControl& control() { return control_; }
    // Waits until the named program's input context is the focused one. Fcitx's Qt input
    // context may be made after its window took the focus and then stays unfocused until
    // the focus moves: once the context exists, refocus moves it away and back (again
    // after a while, should the program not have been ready for it yet).
    bool waitForFocusedContextOf(const QString& program, const std::function<void()>& refocus, double seconds = 10.0);
    // Selects the named input method for the program in front until `taken` holds. A GTK input
    // context made after its widget took the focus leaves Fcitx naming no input method (and
    // selecting none) until the focus moves: refocus moves it away and back, then it is selected
    // again (again after a while, should the program not have been ready for it yet).
    bool selectUntil(const QString& name, const std::function<void()>& refocus, const std::function<bool()>& taken,
                     double seconds = 10.0);

private:
    FcitxTestSession() = default;
    QTemporaryDir folder_;
    QProcess process_;
    LinuxInputMethodControl control_;
};

} // namespace pictokey::testing
