#pragma once
// Fcitx 5 for one desktop test, started through the desktop's helper with its
// test profile (US keyboard and Chewing) in a private folder, and stopped by
// its process id when the session goes.
#include "Platform/Linux/LinuxInputMethodControl.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace pictokey::testing {

class FcitxTestSession {
public:
    // Null with the reason when the desktop offers no helper or Fcitx does not come up.
    static std::unique_ptr<FcitxTestSession> start(QString* whyNot);
    ~FcitxTestSession();

    LinuxInputMethodControl& control() { return control_; }
    // Waits until the named program's input context is the focused one.
    bool waitForFocusedContextOf(const QString& program, double seconds = 5.0);

private:
    FcitxTestSession() = default;
    QTemporaryDir folder_;
    QProcess process_;
    LinuxInputMethodControl control_;
};

} // namespace pictokey::testing
