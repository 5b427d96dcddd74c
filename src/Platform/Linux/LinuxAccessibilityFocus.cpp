// Focus: what focus events say (kept for the keyboard taps, which ask from
// their own thread), and the search for the focused element of the active
// application.
#include "Platform/Linux/Atspi/AtspiBus_p.h"
#include "Platform/Linux/Atspi/AtspiElement_p.h"

#include <QTimer>

#include <algorithm>
#include <chrono>

namespace pictokey {

using namespace atspi;
using namespace linuxax;

LinuxAccessibility::Impl::~Impl()
{
    Bus::instance().clearFocusHandler(this);
}

void LinuxAccessibility::Impl::listenForFocus()
{
    std::weak_ptr<Impl> weak = weak_from_this();
    Bus::instance().setFocusHandler(this, [weak](const QByteArray& busName, const QByteArray& path, bool gained) {
        if (auto self = weak.lock())
            self->onFocusEvent(busName, path, gained);
    });
}

void LinuxAccessibility::Impl::onFocusEvent(const QByteArray& busName, const QByteArray& path, bool gained)
{
    AccPtr source = makeObject(busName, path, Bus::instance().generation());
    if (!source)
        return;
    pendingFocus.append({std::move(source), gained});
    if (focusScheduled || !QCoreApplication::instance())
        return;
    focusScheduled = true;
    std::weak_ptr<Impl> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak]() {
            if (auto self = weak.lock())
                self->processFocusChanges();
        },
        Qt::QueuedConnection);
}

namespace {

// GTK 4 never sets SHOWING on its text accessibles: VISIBLE stands in for it.
bool onScreen(const StatesResult& s)
{
    return s.has(ATSPI_STATE_SHOWING) || s.has(ATSPI_STATE_VISIBLE);
}

// Whether an element that reported the focus may still hold it. LibreOffice's
// paragraphs take the caret without being FOCUSABLE (EDITABLE stands in for it).
bool keepsFocus(const StatesResult& s)
{
    const bool takesFocus = s.has(ATSPI_STATE_FOCUSABLE) || s.has(ATSPI_STATE_EDITABLE);
    return onScreen(s) && takesFocus && !s.has(ATSPI_STATE_DEFUNCT);
}

} // namespace

void LinuxAccessibility::Impl::processFocusChanges()
{
    focusScheduled = false;
    followBus();
    const QList<FocusChange> changes = std::exchange(pendingFocus, {});
    TimeoutScope scope(std::min(defaultMs(), 500), defaultMs());
    for (const FocusChange& change : changes) {
        auto app = appOf(change.source.get());
        if (!app || app->pid == ownPid())
            continue;
        silent.heardFrom(app->busName);
        const bool secure = isPasswordField(change.source.get());
        if (change.gained) {
            // LibreOffice announces its root pane focused whenever a selection is written,
            // while its paragraph keeps the focus: a source that does not say it is focused
            // is taken only when it could hold the focus and the last focus no longer does.
            const bool keep = app->lastFocused && pathOf(app->lastFocused.get()) != pathOf(change.source.get());
            if (keep) {
                const StatesResult now = statesOf(change.source.get(), defaultMs());
                if (!now.has(ATSPI_STATE_EDITABLE)) {
                    const StatesResult last = statesOf(app->lastFocused.get(), defaultMs());
                    if (last.has(ATSPI_STATE_EDITABLE) && keepsFocus(last)) {
                        // Qt's item views say their current item is focused wherever the keyboard is (a KDE
                        // editor's document list announces it again when the document's modified mark
                        // changes): an editable field that says it has the focus keeps it.
                        if (last.has(ATSPI_STATE_FOCUSED))
                            continue;
                        // While the program holds keys, toolkits report their focused field unfocused:
                        // the announcement waits for the end of the hold and is looked at again then.
                        if (holdsKeys()) {
                            app->heldAnnouncement = change.source;
                            scheduleHeldRecheck();
                            continue;
                        }
                    }
                }
                if (!now.has(ATSPI_STATE_FOCUSED)
                    && (!keepsFocus(now) || statesOf(app->lastFocused.get(), defaultMs()).has(ATSPI_STATE_FOCUSED)))
                    continue;
                // KWrite's word completion announces its current item focused, off screen, while the
                // keyboard stays in the editor: the item never gives the focus back, so the editor
                // would be lost until another widget took the focus.
                if (!onScreen(now)) {
                    const StatesResult last = statesOf(app->lastFocused.get(), defaultMs());
                    if (last.has(ATSPI_STATE_FOCUSED) && keepsFocus(last))
                        continue;
                }
            }
            app->lastFocused = change.source;
            app->searchedWithin.reset();
            app->heldAnnouncement.reset();
            secureFocus = secure;
        } else if (secure && app->lastFocused && pathOf(app->lastFocused.get()) == pathOf(change.source.get())) {
            // The last focus stays the candidate (its states decide when it is asked for):
            // GTK 4 reports its entry's focus lost while the program's grab holds a key,
            // though the focus never moved.
            secureFocus = false;
        }
    }
}

void LinuxAccessibility::Impl::scheduleHeldRecheck()
{
    if (heldRecheckScheduled || !QCoreApplication::instance())
        return;
    heldRecheckScheduled = true;
    std::weak_ptr<Impl> weak = weak_from_this();
    QTimer::singleShot(int(releaseSettleMs), QCoreApplication::instance(), [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->heldRecheckScheduled = false;
        if (self->holdsKeys())
            return self->scheduleHeldRecheck();
        // Each kept announcement is judged as if it came now.
        for (const auto& app : std::as_const(self->appsByBus)) {
            if (auto source = std::exchange(app->heldAnnouncement, {}))
                self->pendingFocus.append({std::move(source), true});
        }
        if (!self->pendingFocus.isEmpty() && !self->focusScheduled)
            self->processFocusChanges();
    });
}

AXElement::CopyResult AtspiElement::readSystemWide(const QString& name)
{
    if (name == AX::Role)
        return ok(AXValue::string(AX::SystemWideRole));
    if (name != AX::FocusedUIElement && name != AX::FocusedApplication)
        return fail(AXError::AttributeUnsupported);
    int32_t pid = impl_->options.activeWindowPid ? impl_->options.activeWindowPid() : 0;
    if (pid == impl_->ownPid())
        return fail(AXError::CannotComplete);
    std::shared_ptr<AppState> app;
    if (pid > 0) {
        app = impl_->appForPid(pid);
    } else {
        // No window manager to ask: the application with an active window.
        impl_->followBus();
        Error error;
        const int count = desktopChildCount(error);
        for (int i = 0; !app && !error && i < count; ++i) {
            Error childError;
            AccPtr child = desktopChild(i, childError);
            const QString busName = busNameOf(child.get());
            if (!child || impl_->silent.isResting(busName, impl_->silentNowMs()))
                continue;
            auto candidate = impl_->appOf(child.get());
            if (!candidate || candidate->pid == impl_->ownPid())
                continue;
            // One that does not answer now is passed by on the next looks.
            const auto timedOut = [&](AXError code) {
                if (code != AXError::CannotComplete)
                    return false;
                impl_->silent.timedOut(busName, impl_->silentNowMs());
                return true;
            };
            Error windowsError;
            const int windows = intProperty(child.get(), accessibleIface, "ChildCount", windowsError);
            if (windowsError && timedOut(windowsError.code()))
                continue;
            for (int w = 0; !windowsError && w < windows && !app; ++w) {
                Error windowError;
                AccPtr window = callObject(child.get(), accessibleIface, "GetChildAtIndex", windowError, {Arg::i(w)});
                if (windowError && timedOut(windowError.code()))
                    break;
                if (!window)
                    continue;
                const StatesResult states = impl_->statesOf(window.get(), timeoutMs());
                if (timedOut(states.error))
                    break;
                if (states.has(ATSPI_STATE_ACTIVE))
                    app = candidate;
            }
        }
    }
    if (!app)
        return noValue();
    if (name == AX::FocusedApplication)
        return ok(AXValue::element(impl_->applicationElement(app->pid)));
    return focusedElement(app);
}

namespace {

bool sameObject(const AccPtr& a, const AccPtr& b)
{
    return a && b && busNameOf(a.get()) == busNameOf(b.get()) && pathOf(a.get()) == pathOf(b.get());
}

// The focused element below the roots, depth first with the bars last, bounded in size and
// time so that a huge or slow tree cannot stall the caller; `failed` is set when the
// application stopped answering. A window's menu bar and toolbars hold thousands of objects
// ahead of its document (LibreOffice), and the focus is rarely in them. An editable focused
// element holds the caret; LibreOffice marks its document's window focused as well as the
// paragraph, so a focused element that is not editable narrows the search to a few hundred
// objects inside it.
AccPtr searchFocused(LinuxAccessibility::Impl& impl, QList<AccPtr> stack, int ms,
                     std::chrono::steady_clock::time_point deadline, bool& failed)
{
    std::reverse(stack.begin(), stack.end());
    QList<AccPtr> bars;
    AccPtr deepest;
    int examined = 0;
    int limit = 4000;
    while (examined < limit && std::chrono::steady_clock::now() < deadline) {
        if (stack.isEmpty()) {
            if (bars.isEmpty())
                break;
            stack = std::exchange(bars, {});
            std::reverse(stack.begin(), stack.end());
        }
        AccPtr node = stack.takeLast();
        ++examined;
        const StatesResult s = impl.statesOf(node.get(), ms);
        if (s.error == AXError::CannotComplete) {
            failed = true;
            return {};
        }
        if (s.error != AXError::Success || s.has(ATSPI_STATE_DEFUNCT))
            continue;
        if (s.has(ATSPI_STATE_FOCUSED)) {
            deepest = node;
            if (s.has(ATSPI_STATE_EDITABLE))
                break; // Qt's text edit marks its viewport focused too
            stack.clear();
            bars.clear();
            limit = std::min(limit, examined + 256);
        }
        Error countError;
        const int count = intProperty(node.get(), accessibleIface, "ChildCount", countError);
        if (countError && countError.code() == AXError::CannotComplete) {
            failed = true;
            return {};
        }
        if (count <= 0)
            continue;
        // A container that manages its descendants makes them on demand, often by the
        // thousand (tables, lists); LibreOffice's document is one, with only its visible
        // paragraphs as children.
        if (s.has(ATSPI_STATE_MANAGES_DESCENDANTS) && count > 64)
            continue;
        const auto role = impl.roleOf(node.get());
        const bool bar = role && !deepest
            && (*role == ATSPI_ROLE_MENU_BAR || *role == ATSPI_ROLE_TOOL_BAR || *role == ATSPI_ROLE_STATUS_BAR);
        QList<AccPtr> children;
        for (int i = 0; i < std::min(count, 512); ++i) {
            Error childError;
            AccPtr child = callObject(node.get(), accessibleIface, "GetChildAtIndex", childError, {Arg::i(i)});
            if (child)
                children.append(child);
        }
        if (bar) {
            bars.append(children);
        } else {
            std::reverse(children.begin(), children.end());
            stack.append(children);
        }
    }
    return deepest;
}

} // namespace

bool LinuxAccessibility::Impl::mayHideFocusedField(AppState& app, const AccPtr& focused, const StatesResult& s)
{
    if (s.has(ATSPI_STATE_EDITABLE) || sameObject(focused, app.searchedWithin)
        || toolkitOf(app).compare(QLatin1String("Gecko"), Qt::CaseInsensitive) != 0)
        return false;
    const auto role = roleOf(focused.get());
    return role
        && (*role == ATSPI_ROLE_FRAME || *role == ATSPI_ROLE_WINDOW || *role == ATSPI_ROLE_DOCUMENT_WEB
            || *role == ATSPI_ROLE_DOCUMENT_FRAME);
}

AXElement::CopyResult AtspiElement::focusedElement(const std::shared_ptr<AppState>& app)
{
    // The focus found once in a pass is the pass's focus: no second search.
    if (auto it = impl_->kept.focus.constFind(app->pid); impl_->reusing() && it != impl_->kept.focus.constEnd())
        return ok(AXValue::element(impl_->wrap(*it)));
    const auto found = [&](const AccPtr& object) {
        if (impl_->keeping())
            impl_->kept.focus.insert(app->pid, object);
        return ok(AXValue::element(impl_->wrap(object)));
    };
    const int ms = timeoutMs();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(4 * ms, 500));
    // Gecko, when its accessibility starts after the page focused a field, keeps the focus
    // on its window or document and never reports the field: look inside once for a
    // focused field.
    const auto focusedWithin = [&](const AccPtr& container, const StatesResult& s) -> std::optional<AccPtr> {
        if (impl_->keyboardHeld > 0 || !impl_->mayHideFocusedField(*app, container, s))
            return container;
        bool failed = false;
        AccPtr inner = searchFocused(*impl_, {container}, ms, deadline, failed);
        if (failed)
            return std::nullopt;
        // Only a field: a focused element inside that takes no text is not what the window hides.
        if (!inner || sameObject(inner, container) || !impl_->statesOf(inner.get(), ms).has(ATSPI_STATE_EDITABLE)) {
            app->searchedWithin = container;
            return container;
        }
        return inner;
    };
    // The last focus, while it is still on screen and can take the focus: kept when
    // nothing else in the application has it. Another client's keyboard grab (a key
    // the program takes) makes Qt and GTK report their focused widget unfocused until
    // the grab ends, though the focus never moved.
    AccPtr previous;
    if (app->lastFocused) {
        const StatesResult s = impl_->statesOf(app->lastFocused.get(), ms);
        if (s.error == AXError::CannotComplete)
            return fail(s.error);
        // One that says it is focused but is off screen (a popup's item) answers only when
        // nothing on screen has the focus.
        const bool focused = s.error == AXError::Success && s.has(ATSPI_STATE_FOCUSED);
        if (focused && (onScreen(s) || impl_->keyboardHeld > 0)) {
            const auto focus = focusedWithin(app->lastFocused, s);
            if (!focus)
                return fail(AXError::CannotComplete);
            app->lastFocused = *focus;
            return found(*focus);
        }
        // It stays the last focus until a search finds the focus elsewhere: a search that fails (an
        // application slow to answer under load) must not forget it, or the next lookup while the
        // program holds the keyboard finds nothing.
        if (focused || (s.error == AXError::Success && keepsFocus(s)))
            previous = app->lastFocused;
        else
            app->lastFocused.reset();
    }
    // The program holds the keyboard: the focus is where it was. A search here would
    // stand between a key and its answer.
    if (impl_->keyboardHeld > 0) {
        if (!previous)
            return noValue();
        app->lastFocused = previous;
        return found(previous);
    }
    // Through the active window (every window when none is active).
    Error error;
    const int windowCount = intProperty(app->root.get(), accessibleIface, "ChildCount", error);
    if (error)
        return fail(error.code(AXError::CannotComplete));
    QList<AccPtr> windows;
    QList<AccPtr> active;
    for (int i = 0; i < windowCount; ++i) {
        Error childError;
        AccPtr window = callObject(app->root.get(), accessibleIface, "GetChildAtIndex", childError, {Arg::i(i)});
        if (childError && childError.code() == AXError::CannotComplete)
            return fail(AXError::CannotComplete);
        if (!window)
            continue;
        const StatesResult s = impl_->statesOf(window.get(), ms);
        if (s.error == AXError::CannotComplete)
            return fail(s.error);
        if (s.has(ATSPI_STATE_FOCUSED)) {
            const auto focus = focusedWithin(window, s);
            if (!focus)
                return fail(AXError::CannotComplete);
            app->lastFocused = *focus;
            return found(*focus);
        }
        (s.has(ATSPI_STATE_ACTIVE) ? active : windows).append(window);
    }
    bool failed = false;
    const AccPtr deepest = searchFocused(*impl_, active.isEmpty() ? windows : active, ms, deadline, failed);
    if (failed)
        return fail(AXError::CannotComplete);
    if (deepest) {
        app->lastFocused = deepest;
        return found(deepest);
    }
    if (previous) {
        app->lastFocused = previous;
        return found(previous);
    }
    return noValue();
}

bool LinuxAccessibility::isSecureFocus()
{
    if (!d_->onMainThread())
        return d_->secureFocus.load();
    const auto focused = systemWide().copyAttribute(AX::FocusedUIElement);
    bool secure = false;
    if (focused.hasValue()) {
        if (auto element = focused.value->toElement()) {
            const auto subrole = element->copyAttribute(AX::Subrole);
            secure = subrole.hasValue() && subrole.value->toString() == AX::SecureTextFieldSubrole;
        }
    } else if (focused.error == AXError::CannotComplete) {
        return d_->secureFocus.load(); // the application does not answer: keep what events said
    }
    d_->secureFocus = secure;
    return secure;
}

} // namespace pictokey
