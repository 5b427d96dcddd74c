#include "Platform/Linux/Atspi/AtspiElement_p.h"

#include <QUrl>

namespace pictokey {

using namespace atspi;
using namespace linuxax;

AtspiElement::AtspiElement(std::shared_ptr<LinuxAccessibility::Impl> impl, Kind kind, int32_t pid, AccPtr object)
    : impl_(std::move(impl)), kind_(kind), pid_(pid), object_(std::move(object))
{
    switch (kind_) {
    case Kind::SystemWide: key_ = QStringLiteral("system"); break;
    case Kind::Application: key_ = QStringLiteral("app:%1").arg(pid_); break;
    case Kind::Object:
        key_ = isRootPath(object_.get()) && pid_ > 0 ? QStringLiteral("app:%1").arg(pid_)
                                                     : busNameOf(object_.get()) + u'|' + pathOf(object_.get());
        break;
    }
}

AtspiElement::Target AtspiElement::resolve()
{
    Target t;
    if (!impl_->onMainThread()) {
        t.error = AXError::CannotComplete;
        return t;
    }
    if (kind_ == Kind::SystemWide)
        return t;
    impl_->followBus();
    if (kind_ == Kind::Application) {
        if (pid_ == impl_->ownPid()) {
            t.error = AXError::CannotComplete;
            return t;
        }
        t.app = impl_->appForPid(pid_);
        if (!t.app || !t.app->root) {
            t.error = AXError::CannotComplete; // nothing of that process on the bus
            return t;
        }
        t.object = t.app->root;
    } else {
        t.object = object_;
        t.app = impl_->appOf(object_.get());
        if (!t.app) {
            t.error = AXError::InvalidUIElement;
            return t;
        }
        if (t.app->pid == impl_->ownPid()) {
            t.error = AXError::CannotComplete;
            return t;
        }
    }
    // This first question has the element's exact time-out, so a frozen application
    // answers CannotComplete in time and a vanished object InvalidUIElement.
    t.states = impl_->statesOf(t.object.get(), timeoutMs());
    t.error = t.states.error;
    if (kind_ == Kind::Application && t.error == AXError::InvalidUIElement) {
        impl_->forget(t.app); // the process is gone: nothing to message
        t.error = AXError::CannotComplete;
    }
    return t;
}

AXElement::CopyResult AtspiElement::copyAttribute(const QString& name)
{
    // Composition never shows over AT-SPI: an object this pass already found alive is not asked again.
    if (kind_ == Kind::Object && (name == AX::MarkedRange || name == AX::MarkedTextMarkerRange) && impl_->onMainThread()
        && impl_->reusing() && impl_->kept.states.contains(key_))
        return fail(AXError::AttributeUnsupported);
    if (auto focus = quickFocus(name))
        return *focus;
    Target t = resolve();
    if (t.error != AXError::Success)
        return fail(t.error);
    TimeoutScope scope(timeoutMs(), impl_->defaultMs());
    AXElement::CopyResult result;
    if (kind_ == Kind::SystemWide)
        result = readSystemWide(name);
    else if (kind_ == Kind::Application)
        result = readApplication(t, name);
    else
        result = readObject(t, name);
    if (result.error == AXError::InvalidUIElement && kind_ == Kind::Application)
        impl_->forget(t.app); // the process went away; look it up again next time
    return result;
}

std::optional<AXElement::CopyResult> AtspiElement::quickFocus(const QString& name)
{
    if (kind_ != Kind::Application || name != AX::FocusedUIElement || !impl_->onMainThread() || pid_ == impl_->ownPid())
        return std::nullopt;
    const auto app = impl_->appForPid(pid_); // follows the bus
    if (!app || !app->root)
        return std::nullopt;
    if (auto it = impl_->kept.focus.constFind(app->pid); impl_->reusing() && it != impl_->kept.focus.constEnd())
        return ok(AXValue::element(impl_->wrap(*it)));
    if (!app->lastFocused)
        return std::nullopt;
    const StatesResult s = impl_->statesOf(app->lastFocused.get(), timeoutMs());
    if (s.error == AXError::CannotComplete)
        return fail(s.error); // the application does not answer: asking its root would wait as long again
    if (s.error != AXError::Success || !s.has(ATSPI_STATE_FOCUSED)
        || (impl_->keyboardHeld == 0 && impl_->mayHideFocusedField(*app, app->lastFocused, s)))
        return std::nullopt; // the whole way: the root, then a search
    if (impl_->keeping())
        impl_->kept.focus.insert(app->pid, app->lastFocused);
    return ok(AXValue::element(impl_->wrap(app->lastFocused)));
}

AXElement::CopyResult AtspiElement::readApplication(const Target& t, const QString& name)
{
    if (name == AX::Role)
        return ok(AXValue::string(AX::ApplicationRole));
    if (name == AX::FocusedUIElement)
        return focusedElement(t.app);
    if (name == AX::FocusedWindow || name == AX::MainWindow)
        return windowsOf(t, true);
    if (name == AX::Windows || name == AX::Children)
        return windowsOf(t, false);
    if (name == AX::Title)
        return stringAttribute(t.object.get(), accessibleIface, "Name");
    if (name == AX::ToolkitName)
        return optionalString(impl_->toolkitOf(*t.app));
    if (name == AX::Frontmost) {
        const int32_t active = impl_->options.activeWindowPid ? impl_->options.activeWindowPid() : 0;
        return ok(AXValue::boolean(active == t.app->pid));
    }
    if (name == AX::Enabled)
        return ok(AXValue::boolean(true));
    return fail(AXError::AttributeUnsupported);
}

AXElement::CopyResult AtspiElement::windowsOf(const Target& t, bool activeOnly)
{
    Error error;
    const int count = intProperty(t.object.get(), accessibleIface, "ChildCount", error);
    if (error)
        return fail(error.code(AXError::CannotComplete));
    QList<AXElement> windows;
    AccPtr firstShowing;
    for (int i = 0; i < count; ++i) {
        Error childError;
        AccPtr window = callObject(t.object.get(), accessibleIface, "GetChildAtIndex", childError, {Arg::i(i)});
        if (childError)
            return fail(childError.code(AXError::CannotComplete));
        if (!window)
            continue;
        if (!activeOnly) {
            windows.append(impl_->wrap(window));
            continue;
        }
        const StatesResult s = impl_->statesOf(window.get(), timeoutMs());
        if (s.error == AXError::CannotComplete)
            return fail(s.error);
        if (s.has(ATSPI_STATE_ACTIVE))
            return ok(AXValue::element(impl_->wrap(window)));
        if (!firstShowing && s.has(ATSPI_STATE_SHOWING))
            firstShowing = window;
    }
    if (!activeOnly)
        return ok(AXValue::elements(windows));
    return firstShowing ? ok(AXValue::element(impl_->wrap(firstShowing))) : noValue();
}

AXElement::CopyResult AtspiElement::role(const Target& t, bool subrole)
{
    AXError roleError = AXError::CannotComplete;
    const auto readRole = impl_->roleOf(t.object.get(), &roleError);
    if (!readRole)
        return fail(roleError);
    const uint32_t atspiRole = *readRole;
    Error parentError;
    const auto readTopLevel = isTopLevel(t.object.get(), parentError);
    if (!readTopLevel)
        return fail(parentError.code(AXError::CannotComplete));
    const bool topLevel = *readTopLevel;
    if (subrole)
        return optionalString(subroleFor(int(atspiRole), topLevel));
    bool multiLine = false;
    bool editable = false;
    if (atspiRole == ATSPI_ROLE_TEXT || atspiRole == ATSPI_ROLE_ENTRY || atspiRole == ATSPI_ROLE_TERMINAL
        || atspiRole == ATSPI_ROLE_SECTION || atspiRole == ATSPI_ROLE_PARAGRAPH || atspiRole == ATSPI_ROLE_PANEL
        || atspiRole == ATSPI_ROLE_FILLER) {
        const StatesResult s = states(t);
        if (s.error != AXError::Success)
            return fail(s.error);
        multiLine = s.has(ATSPI_STATE_MULTI_LINE);
        editable = s.has(ATSPI_STATE_EDITABLE);
    }
    return ok(AXValue::string(roleFor(int(atspiRole), multiLine, editable, topLevel)));
}

AXElement::CopyResult AtspiElement::parentOf(const Target& t)
{
    Error error;
    AccPtr parent = objectProperty(t.object.get(), accessibleIface, "Parent", error);
    if (error)
        return fail(error.code(AXError::CannotComplete));
    if (!parent)
        return noValue();
    if (isRootPath(parent.get()))
        return ok(AXValue::element(impl_->applicationElement(t.app->pid)));
    return ok(AXValue::element(impl_->wrap(parent)));
}

AXElement::CopyResult AtspiElement::childrenOf(const Target& t)
{
    Error error;
    const int count = intProperty(t.object.get(), accessibleIface, "ChildCount", error);
    if (error)
        return fail(error.code(AXError::CannotComplete));
    QList<AXElement> children;
    for (int i = 0; i < count; ++i) {
        Error childError;
        AccPtr child = callObject(t.object.get(), accessibleIface, "GetChildAtIndex", childError, {Arg::i(i)});
        if (childError)
            return fail(childError.code(AXError::CannotComplete));
        if (child)
            children.append(impl_->wrap(child));
    }
    return ok(AXValue::elements(children));
}

AXElement::CopyResult AtspiElement::windowOf(const Target& t)
{
    AccPtr current = t.object;
    for (int depth = 0; depth < 64 && current; ++depth) {
        Error error;
        AccPtr parent = objectProperty(current.get(), accessibleIface, "Parent", error);
        if (error)
            return fail(error.code(AXError::CannotComplete));
        if (!parent)
            return noValue();
        if (isRootPath(parent.get()))
            return ok(AXValue::element(impl_->wrap(current)));
        current = parent;
    }
    return noValue();
}

AtspiElement::Placement AtspiElement::placement(const Target& t)
{
    Placement p;
    if (!t.app || !impl_->reportsWindowPositions(*t.app))
        return p;
    if (auto it = impl_->kept.placements.constFind(key_); impl_->reusing() && it != impl_->kept.placements.constEnd()) {
        p.type = it->type;
        p.offset = it->offset;
        return p;
    }
    // Such a toolkit answers relative to its window whatever is asked: ask for
    // that, and add where the window's X client window lies.
    p.type = ATSPI_COORD_TYPE_WINDOW;
    AccPtr window = t.object;
    for (int depth = 0; depth < 64; ++depth) {
        Error error;
        AccPtr parent = objectProperty(window.get(), accessibleIface, "Parent", error);
        if (error) {
            p.error = error.code(AXError::CannotComplete);
            return p;
        }
        if (!parent || isRootPath(parent.get()))
            break;
        window = parent;
    }
    Error error;
    const QString title = stringProperty(window.get(), accessibleIface, "Name", error);
    if (error && error.code() == AXError::CannotComplete) {
        p.error = AXError::CannotComplete;
        return p;
    }
    Size size{};
    if (implements(window.get(), Iface::Component)) {
        Error extentsError;
        const auto r =
            callRect(window.get(), componentIface, "GetExtents", extentsError, {Arg::u(ATSPI_COORD_TYPE_WINDOW)});
        if (r)
            size = Size{double(r->width), double(r->height)};
    }
    const auto origin = impl_->windowOriginOnRoot(t.app->pid, title, size);
    if (!origin) {
        p.error = AXError::NoValue; // no window on the X server to place it by
        return p;
    }
    p.offset = *origin;
    if (impl_->keeping())
        impl_->kept.placements.insert(key_, {p.type, p.offset});
    return p;
}

AXElement::CopyResult AtspiElement::extents(const Target& t, const QString& name)
{
    if (!implements(t.object.get(), Iface::Component))
        return fail(AXError::AttributeUnsupported);
    const Placement p = placement(t);
    if (p.error != AXError::Success)
        return fail(p.error);
    // Position and size come from one answer: a pass asks for it once.
    const QString keptKey = key_ + u'#' + QString::number(int(p.type));
    Rect4 rect{};
    if (auto it = impl_->kept.extents.constFind(keptKey); impl_->reusing() && it != impl_->kept.extents.constEnd()) {
        rect = *it;
    } else {
        Error error;
        const auto r = callRect(t.object.get(), componentIface, "GetExtents", error, {Arg::u(uint32_t(p.type))});
        if (error || !r) {
            // A refusal that is neither a time-out nor a vanished object: no such rectangle.
            return fail(error ? error.code(AXError::AttributeUnsupported) : AXError::NoValue);
        }
        rect = *r;
        if (impl_->keeping())
            impl_->kept.extents.insert(keptKey, rect);
    }
    if (!isPlausibleRect(rect.x, rect.y, rect.width, rect.height))
        return noValue();
    const Point o = impl_->origin();
    const Rect frame(rect.x + p.offset.x - o.x, rect.y + p.offset.y - o.y, rect.width, rect.height);
    if (name == AX::Position)
        return ok(AXValue::point(frame.origin));
    if (name == AX::SizeAttribute)
        return ok(AXValue::size(frame.size));
    return ok(AXValue::rect(frame));
}

AXElement::CopyResult AtspiElement::documentUrl(const Target& t, bool asString)
{
    // The page's address; browsers name the attribute differently. A window
    // answers for the first web document inside it.
    QList<AccPtr> queue{t.object};
    for (int examined = 0; !queue.isEmpty() && examined < 40; ++examined) {
        AccPtr node = queue.takeFirst();
        const bool document = implements(node.get(), Iface::Document);
        if (document) {
            for (const char* key : {"DocURL", "URI", "URL"}) {
                Error error;
                const QString value =
                    callString(node.get(), documentIface, "GetAttributeValue", error, {Arg::s(QByteArray(key))});
                if (error && error.code() == AXError::CannotComplete)
                    return fail(AXError::CannotComplete);
                if (!value.isEmpty())
                    return asString ? ok(AXValue::string(value)) : ok(AXValue::url(QUrl(value)));
            }
        }
        if (node != t.object && document)
            continue;
        Error error;
        const int count = intProperty(node.get(), accessibleIface, "ChildCount", error);
        for (int i = 0; !error && i < std::min(count, 30); ++i) {
            Error childError;
            if (AccPtr child = callObject(node.get(), accessibleIface, "GetChildAtIndex", childError, {Arg::i(i)}))
                queue.append(child);
        }
        if (node == t.object && !asString && !document)
            return fail(AXError::AttributeUnsupported); // AXURL: only a document has one
    }
    return noValue();
}

AXElement::CopyResult AtspiElement::readObject(const Target& t, const QString& name)
{
    if (name == AX::Role)
        return role(t, false);
    if (name == AX::Subrole)
        return role(t, true);
    if (name == AX::RoleDescription)
        return stringAnswer(t.object.get(), accessibleIface, "GetLocalizedRoleName");
    if (name == AX::Title)
        return stringAttribute(t.object.get(), accessibleIface, "Name");
    if (name == AX::Description)
        return stringAttribute(t.object.get(), accessibleIface, "Description");
    if (name == AX::Identifier)
        return stringAttribute(t.object.get(), accessibleIface, "AccessibleId");
    if (name == AX::Enabled || name == AX::Focused) {
        const StatesResult s = states(t);
        if (s.error != AXError::Success)
            return fail(s.error);
        if (name == AX::Focused)
            return ok(AXValue::boolean(s.has(ATSPI_STATE_FOCUSED)));
        return ok(AXValue::boolean(s.has(ATSPI_STATE_ENABLED) || s.has(ATSPI_STATE_SENSITIVE)));
    }
    if (name == AX::Parent)
        return parentOf(t);
    if (name == AX::Children)
        return childrenOf(t);
    if (name == AX::IndexInParent) {
        Error error;
        const int32_t index = callInt(t.object.get(), accessibleIface, "GetIndexInParent", error);
        if (error)
            return fail(error.code(AXError::CannotComplete));
        return index < 0 ? noValue() : ok(AXValue::number(index));
    }
    if (name == AX::Window)
        return windowOf(t);
    if (name == AX::Position || name == AX::SizeAttribute || name == AX::Frame)
        return extents(t, name);
    if (name == AX::URL)
        return documentUrl(t, false);
    if (name == AX::Document)
        return documentUrl(t, true);
    if (name == AX::Value || name == AX::SelectedText || name == AX::SelectedTextRange || name == AX::NumberOfCharacters
        || name == AX::VisibleCharacterRange)
        return textAttribute(t, name);
    // Composition is not visible over AT-SPI: say so rather than guess.
    return fail(AXError::AttributeUnsupported);
}

AXError AtspiElement::setAttribute(const QString& name, const AXValue& value)
{
    const WriteScope writing(*impl_);
    Target t = resolve();
    if (t.error != AXError::Success)
        return t.error;
    if (kind_ != Kind::Object)
        return AXError::AttributeUnsupported;
    TimeoutScope scope(timeoutMs(), impl_->defaultMs());
    if (name == AX::SelectedTextRange)
        return writeSelectedRange(t, value);
    if (name == AX::SelectedText)
        return writeSelectedText(t, value);
    if (name == AX::Value)
        return writeValue(t, value);
    if (name == AX::Focused) {
        const auto focus = value.toBool();
        if (!focus)
            return AXError::IllegalArgument;
        if (!implements(t.object.get(), Iface::Component))
            return AXError::AttributeUnsupported;
        if (!*focus)
            return AXError::Success;
        impl_->dropKept();
        Error error;
        const bool done = callBool(t.object.get(), componentIface, "GrabFocus", error);
        return error ? error.code(AXError::CannotComplete) : done ? AXError::Success : AXError::Failure;
    }
    return AXError::AttributeUnsupported;
}

AXElement::SettableResult AtspiElement::isAttributeSettable(const QString& name)
{
    Target t = resolve();
    if (t.error != AXError::Success)
        return {t.error, false};
    if (kind_ != Kind::Object)
        return {AXError::Success, false};
    TimeoutScope scope(timeoutMs(), impl_->defaultMs());
    const StatesResult s = states(t);
    if (s.error != AXError::Success)
        return {s.error, false};
    if (name == AX::SelectedTextRange) {
        return {AXError::Success, implements(t.object.get(), Iface::Text)};
    }
    if (name == AX::SelectedText || name == AX::Value) {
        return {AXError::Success, implements(t.object.get(), Iface::EditableText) && s.has(ATSPI_STATE_EDITABLE)};
    }
    if (name == AX::Focused)
        return {AXError::Success, s.has(ATSPI_STATE_FOCUSABLE)};
    return {AXError::Success, false};
}

AXError AtspiElement::performAction(const QString& name)
{
    const WriteScope writing(*impl_);
    Target t = resolve();
    if (t.error != AXError::Success)
        return t.error;
    if (kind_ != Kind::Object)
        return AXError::ActionUnsupported;
    TimeoutScope scope(timeoutMs(), impl_->defaultMs());
    QStringList names;
    if (name == AX::Press)
        names = {QStringLiteral("press"), QStringLiteral("click"), QStringLiteral("activate"), QStringLiteral("jump"),
                 QStringLiteral("toggle")};
    else if (name == AX::Raise)
        names = {QStringLiteral("raise")};
    else if (name == QLatin1String("AXShowMenu"))
        names = {QStringLiteral("showmenu"), QStringLiteral("popup"), QStringLiteral("menu")};
    else if (name == QLatin1String("AXConfirm"))
        names = {QStringLiteral("activate"), QStringLiteral("confirm")};
    else
        return AXError::ActionUnsupported;
    if (!implements(t.object.get(), Iface::Action))
        return AXError::ActionUnsupported;
    Error error;
    const int count = intProperty(t.object.get(), actionIface, "NActions", error);
    if (error)
        return error.code(AXError::CannotComplete);
    for (int i = 0; i < count; ++i) {
        QString actionName = callString(t.object.get(), actionIface, "GetName", error, {Arg::i(i)}).toLower();
        if (error)
            return error.code(AXError::CannotComplete);
        if (!names.contains(actionName.remove(u' ').remove(u'-').remove(u'_')))
            continue;
        impl_->dropKept();
        const bool done = callBool(t.object.get(), actionIface, "DoAction", error, {Arg::i(i)});
        if (error)
            return error.code(AXError::CannotComplete);
        return done ? AXError::Success : AXError::Failure;
    }
    return AXError::ActionUnsupported;
}

AXElement::PidResult AtspiElement::pid()
{
    if (kind_ == Kind::SystemWide)
        return {AXError::IllegalArgument, 0};
    if (kind_ == Kind::Application)
        return {AXError::Success, pid_};
    if (pid_ > 0)
        return {AXError::Success, pid_};
    if (!impl_->onMainThread())
        return {AXError::CannotComplete, 0};
    auto app = impl_->appOf(object_.get());
    if (!app)
        return {AXError::InvalidUIElement, 0};
    pid_ = app->pid;
    return {AXError::Success, pid_};
}

AXError AtspiElement::setMessagingTimeout(double seconds)
{
    if (kind_ == Kind::SystemWide) {
        const double chosen = seconds > 0 ? seconds : impl_->options.defaultTimeout;
        impl_->defaultTimeoutMs = toMilliseconds(chosen);
        if (impl_->onMainThread())
            setDefaultTimeout(impl_->defaultMs());
        return AXError::Success;
    }
    timeout_ = seconds;
    return AXError::Success;
}

} // namespace pictokey
