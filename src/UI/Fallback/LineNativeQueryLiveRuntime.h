#pragma once
// The native query panel's runtime on the running desktop: the input method
// framework (Fcitx 5) selects the destination's input method for the panel's
// editor once the editor has the keyboard, replayed keys are pressed again at
// the X server, and hiding the panel gives the keyboard back to the
// destination's window.
#include "App/Fallback/LineNativeQueryPanel.h"

#include <functional>
#include <memory>

namespace pictokey {

class AppLocalization;
class EventPoster;
class InputMethodControl;
class InputSources;
class ShortcutStatus;
class Workspace;

struct LineNativeQueryRuntimeEnvironment {
    std::shared_ptr<InputMethodControl> inputMethods; // none: no framework to drive, every session refused
    InputSources* inputSources = nullptr;
    EventPoster* poster = nullptr;
    Workspace* workspace = nullptr;
    int32_t ownPid = 0;
    std::function<std::optional<int64_t>(uint32_t nativeScanCode)> keyCodeOfScanCode;
    // Whether Qt's input context in this process is the framework's (its QT_IM_MODULE).
    bool inputContextIsFramework = false;
    bool translucent = false;
    ShortcutStatus* shortcutStatus = nullptr;
    AppLocalization* localization = nullptr;
    // How long the keyboard may take to reach the panel, or to go back, after a request.
    double focusSettleTime = 2.0;
    // How long the window manager may take to grant the framework's activation before it is asked
    // again on the user's behalf.
    double activationRetryTime = 0.1;
    // How often the panel looks whether its editor's input method is the wanted one yet.
    double inputMethodPollInterval = 0.01;
    // How long the editor may have the keyboard without its input context being the
    // framework's focused one before its focus is moved out and back in.
    double inputContextNudgeTime = 0.3;

    // Whether this process's Qt input context is Fcitx's.
    static bool qtUsesFcitx();
};

LineNativeQueryPanel::Runtime makeLineNativeQueryRuntime(const LineNativeQueryRuntimeEnvironment& environment);

} // namespace pictokey
