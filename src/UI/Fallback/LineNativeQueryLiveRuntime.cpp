#include "UI/Fallback/LineNativeQueryLiveRuntime.h"

#include "Platform/InputMethodControl.h"
#include "Platform/InputSources.h"
#include "Platform/Workspace.h"
#include "UI/Fallback/LineNativeQueryWidgets.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

using Runtime = LineNativeQueryPanel::Runtime;
using Environment = LineNativeQueryRuntimeEnvironment;

NativeQueryLineEdit* editOf(LineNativeQueryPanel::TextView& view)
{
    return dynamic_cast<NativeQueryLineEdit*>(&view);
}

NativeQueryPanelWindow* windowOf(LineNativeQueryPanel::NativePanel& panel)
{
    return dynamic_cast<NativeQueryPanelWindow*>(&panel);
}

std::optional<QString> systemSource(const Environment& environment)
{
    if (!environment.inputSources)
        return std::nullopt;
    const auto source = environment.inputSources->currentKeyboardInputSource();
    return source ? std::optional<QString>(source->identifier) : std::nullopt;
}

// Once the editor has the keyboard, the framework's focused input context is the editor's
// only after Qt's input context told it so: until then the framework answers for the
// destination's. So the editor's context is switched to the wanted input method once it is
// the focused one, and the window reports itself key when that took.
//
// Fcitx's Qt input context makes a new window's context on the bus after the window took
// the focus, and may then leave it unfocused until the focus moves; an editor that has the
// keyboard without its context being the focused one a while later moves its focus out
// and back in.
void followUntilKey(const std::shared_ptr<const Environment>& environment, NativeQueryPanelWindow* window,
                    NativeQueryLineEdit* edit)
{
    auto* timer = new QTimer(window);
    timer->setInterval(int(std::lround(environment->inputMethodPollInterval * 1000)));
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    auto sinceFocus = std::make_shared<QElapsedTimer>(); // the editor's keyboard, unconfirmed
    auto asked = std::make_shared<bool>(false);          // the activation was asked as the user's
    const QPointer<NativeQueryLineEdit> editor(edit);
    const QPointer<NativeQueryPanelWindow> panel(window);
    QObject::connect(timer, &QTimer::timeout, window, [environment, timer, started, sinceFocus, asked, editor, panel] {
        const bool late = double(started->elapsed()) / 1000.0 > environment->focusSettleTime;
        if (!editor || !panel || late || !panel->acceptsNativeKey()) {
            timer->deleteLater(); // the panel's own check decides what came of it
            timer->stop();
            return;
        }
        if (!panel->isActiveWindow() || !editor->hasFocus()) {
            sinceFocus->invalidate();
            // A window manager that prevents focus stealing refuses the framework's own request
            // (an application's, with a time older than the user's last key in LINE): asked
            // again as the user's, once the window is mapped and managed.
            if (!*asked && panel->isVisible() && environment->workspace && panel->windowNumber()
                && double(started->elapsed()) / 1000.0 >= environment->activationRetryTime) {
                *asked = true;
                environment->workspace->activateWindow(*panel->windowNumber());
            }
            return; // the window system has not given the keyboard yet
        }
        InputMethodControl& methods = *environment->inputMethods;
        if (!editor->confirmedSource()) {
            if (!methods.ownsFocusedContext()) {
                // Only a context that exists can have been left unfocused.
                if (!sinceFocus->isValid() || !methods.hasOwnContext()) {
                    sinceFocus->start();
                } else if (double(sinceFocus->elapsed()) / 1000.0 >= environment->inputContextNudgeTime) {
                    editor->clearFocus();
                    editor->setFocus(Qt::OtherFocusReason);
                    sinceFocus->start();
                }
                return;
            }
            editor->setConfirmedSource(editor->wantedSource());
        }
        if (methods.currentInputMethod() != editor->wantedSource()) {
            methods.select(editor->wantedSource());
            return;
        }
        timer->stop();
        timer->deleteLater();
        panel->notifyBecameKey();
    });
    timer->start();
}

} // namespace

bool LineNativeQueryRuntimeEnvironment::qtUsesFcitx()
{
    const QString module = qEnvironmentVariable("QT_IM_MODULE").trimmed().toLower();
    return module == u"fcitx"_s || module == u"fcitx5"_s;
}

Runtime makeLineNativeQueryRuntime(const Environment& given)
{
    const auto environment = std::make_shared<const Environment>(given);
    Runtime runtime;
    runtime.currentSource = [environment] { return systemSource(*environment); };
    runtime.contextSource = [environment](LineNativeQueryPanel::TextView& view) -> std::optional<QString> {
        NativeQueryLineEdit* edit = editOf(view);
        if (!edit || !environment->inputMethods || !environment->inputContextIsFramework || !edit->hasFocus())
            return std::nullopt;
        // Known to be the editor's while it keeps the focus; otherwise asked.
        if (!edit->confirmedSource() && !environment->inputMethods->ownsFocusedContext())
            return std::nullopt;
        return environment->inputMethods->currentInputMethod();
    };
    runtime.prepareSource = [environment](LineNativeQueryPanel::TextView& view, const QString& wanted) {
        NativeQueryLineEdit* edit = editOf(view);
        if (systemSource(*environment) != wanted || !edit || !environment->inputMethods
            || !environment->inputContextIsFramework || wanted.isEmpty())
            return false;
        InputMethodControl& methods = *environment->inputMethods;
        // The editor's own input context is switched once it has the focus (present).
        if (!methods.isRunning() || !methods.canSelect(wanted))
            return false;
        edit->setWantedSource(wanted);
        return systemSource(*environment) == wanted;
    };
    runtime.present = [environment](LineNativeQueryPanel::NativePanel& panel, LineNativeQueryPanel::TextView& view) {
        NativeQueryPanelWindow* window = windowOf(panel);
        NativeQueryLineEdit* edit = editOf(view);
        if (!window || !edit)
            return;
        window->show();
        window->raise();
        window->activateWindow();
        edit->setFocus(Qt::OtherFocusReason);
        if (environment->inputMethods)
            followUntilKey(environment, window, edit);
    };
    runtime.ownsKeyboard = [](LineNativeQueryPanel::NativePanel& panel, LineNativeQueryPanel::TextView& view) {
        NativeQueryPanelWindow* window = windowOf(panel);
        NativeQueryLineEdit* edit = editOf(view);
        return window && edit && window->acceptsNativeKey() && window->isActiveWindow() && edit->hasFocus();
    };
    runtime.hide = [](LineNativeQueryPanel::NativePanel& panel) {
        if (NativeQueryPanelWindow* window = windowOf(panel))
            window->hideAndGiveBack();
    };
    runtime.isHidden = [](LineNativeQueryPanel::NativePanel& panel) {
        NativeQueryPanelWindow* window = windowOf(panel);
        return !window || window->isHiddenAndGivenBack();
    };
    runtime.makeTextView = [environment]() -> std::shared_ptr<LineNativeQueryPanel::TextView> {
        return makeNativeQueryLineEdit({environment->poster, environment->ownPid, environment->keyCodeOfScanCode});
    };
    runtime.makeContent =
        [environment](LineNativeQueryPanel::TextView& view) -> std::shared_ptr<LineNativeQueryPanel::NativeContent> {
        NativeQueryLineEdit* edit = editOf(view);
        if (!edit)
            return nullptr;
        return makeNativeQueryContentView(edit, environment->shortcutStatus, environment->localization);
    };
    runtime.makePanel = [environment](const Rect& contentRect) -> std::shared_ptr<LineNativeQueryPanel::NativePanel> {
        auto window = makeNativeQueryPanelWindow(environment->translucent, environment->workspace);
        window->setContentSize(contentRect.size);
        window->setFrameOrigin(contentRect.origin);
        return window;
    };
    runtime.focusSettleTime = environment->focusSettleTime;
    return runtime;
}

} // namespace pictokey
