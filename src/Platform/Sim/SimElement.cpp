#include "Platform/Sim/SimElement.h"

#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimTextField.h"

#include <atomic>

namespace pictokey {

namespace {
std::atomic<uint64_t> nextElementID{100};
}

// SimElement

SimElement::SimElement(QString role, std::optional<Rect> frame)
    : role(std::move(role)), frame(frame), id_(nextElementID.fetch_add(1))
{ }

SimElement::~SimElement() = default;

std::shared_ptr<SimElement> SimElement::addChild(std::shared_ptr<SimElement> child)
{
    if (auto old = child->parent())
        old->children_.removeAll(child);
    child->parent_ = weak_from_this();
    child->attach(desktop_, app_);
    children_.append(child);
    return child;
}

std::shared_ptr<SimElement> SimElement::addElement(const QString& role, std::optional<Rect> frame)
{
    return addChild(std::make_shared<SimElement>(role, frame));
}

std::shared_ptr<SimTextField> SimElement::addTextField(Rect frame, const QString& text)
{
    auto field = std::make_shared<SimTextField>(frame, text);
    addChild(field);
    return field;
}

void SimElement::attach(SimDesktop* desktop, SimApplication* app)
{
    desktop_ = desktop;
    app_ = app;
    for (const auto& child : children_)
        child->attach(desktop, app);
}

void SimElement::remove()
{
    auto self = shared_from_this();
    if (auto p = parent())
        p->children_.removeAll(self);
    parent_.reset();
    invalidate();
}

void SimElement::invalidate()
{
    alive_ = false;
    for (const auto& child : children_)
        child->invalidate();
}

std::shared_ptr<SimElement> SimElement::window() const
{
    auto e = std::const_pointer_cast<SimElement>(shared_from_this());
    while (e) {
        if (e->role == AX::WindowRole)
            return e;
        e = e->parent();
    }
    return nullptr;
}

AXValue SimElement::handleValue(const std::shared_ptr<SimElement>& element) const
{
    if (!desktop_ || !element)
        return AXValue::element(AXElement());
    return AXValue::element(desktop_->handleFor(element));
}

AXElement::CopyResult SimElement::optionalString(const QString& text) const
{
    if (text.isEmpty())
        return noValue();
    return value(AXValue::string(text));
}

AXElement::CopyResult SimElement::read(const QString& name)
{
    if (auto it = attributes.constFind(name); it != attributes.constEnd())
        return value(*it);
    if (name == AX::Role)
        return value(AXValue::string(role));
    if (name == AX::Subrole)
        return optionalString(subrole);
    if (name == AX::Identifier)
        return optionalString(identifier);
    if (name == AX::Description)
        return optionalString(description);
    if (name == AX::Title)
        return optionalString(title);
    if (name == AX::Enabled)
        return value(AXValue::boolean(enabled));
    if (name == AX::Parent) {
        if (auto p = parent())
            return value(handleValue(p));
        return noValue();
    }
    if (name == AX::IndexInParent) {
        if (auto p = parent()) {
            for (qsizetype i = 0; i < p->children_.size(); ++i) {
                if (p->children_.at(i).get() == this)
                    return value(AXValue::number(double(i)));
            }
        }
        return noValue();
    }
    if (name == AX::Children) {
        QList<AXValue> list;
        for (const auto& child : children_)
            list.append(handleValue(child));
        return value(AXValue::array(list));
    }
    if (name == AX::Window) {
        if (auto w = window())
            return value(handleValue(w));
        return noValue();
    }
    if (name == AX::Focused) {
        const bool focused = app_ && app_->focusedElement().get() == this;
        return value(AXValue::boolean(focused));
    }
    if (name == AX::Position || name == AX::SizeAttribute || name == AX::Frame) {
        if (!frame)
            return noValue();
        if (name == AX::Position)
            return value(AXValue::point(frame->origin));
        if (name == AX::SizeAttribute)
            return value(AXValue::size(frame->size));
        return value(AXValue::rect(*frame));
    }
    return error(AXError::AttributeUnsupported);
}

AXElement::CopyResult SimElement::readParameterized(const QString&, const AXValue&)
{
    return error(AXError::ParameterizedAttributeUnsupported);
}

AXError SimElement::write(const QString& name, const AXValue& value)
{
    if (name == AX::Focused) {
        if (!acceptsKeyboardFocus() || !app_)
            return AXError::AttributeUnsupported;
        if (value.toBool().value_or(false))
            app_->focus(shared_from_this());
        return AXError::Success;
    }
    if (attributes.contains(name))
        return AXError::AttributeUnsupported; // stored attributes are read-only
    return AXError::AttributeUnsupported;
}

bool SimElement::isSettable(const QString& name)
{
    return name == AX::Focused && acceptsKeyboardFocus();
}

AXError SimElement::perform(const QString& action)
{
    if (auto it = actions.constFind(action); it != actions.constEnd())
        return (*it) ? (*it)() : AXError::Success;
    return AXError::ActionUnsupported;
}

// SimApplicationElement

SimApplicationElement::SimApplicationElement() : SimElement(AX::ApplicationRole) { }

AXElement::CopyResult SimApplicationElement::read(const QString& name)
{
    SimApplication* app = application();
    if (!app)
        return error(AXError::CannotComplete);
    if (name == AX::Title)
        return optionalString(app->name());
    if (name == AX::FocusedUIElement) {
        if (auto f = app->reportedFocus())
            return value(handleValue(f));
        return noValue();
    }
    if (name == AX::FocusedWindow || name == AX::MainWindow) {
        if (auto w = app->focusedWindow())
            return value(handleValue(w));
        return noValue();
    }
    if (name == AX::Windows) {
        QList<AXValue> list;
        for (const auto& w : app->windows())
            list.append(handleValue(w));
        return value(AXValue::array(list));
    }
    if (name == AX::MenuBar) {
        if (auto m = app->menuBar())
            return value(handleValue(m));
        return noValue();
    }
    if (name == AX::Frontmost)
        return value(AXValue::boolean(app->isFrontmost()));
    if (name == AX::Children) {
        QList<AXValue> list;
        if (auto m = app->menuBar())
            list.append(handleValue(m));
        for (const auto& w : app->windows())
            list.append(handleValue(w));
        return value(AXValue::array(list));
    }
    if (name == AX::Parent || name == AX::Window || name == AX::Position || name == AX::SizeAttribute)
        return error(AXError::AttributeUnsupported);
    return SimElement::read(name);
}

// SimSystemWideElement

SimSystemWideElement::SimSystemWideElement() : SimElement(AX::SystemWideRole) { }

AXElement::CopyResult SimSystemWideElement::read(const QString& name)
{
    SimDesktop* d = desktop();
    SimApplication* front = d ? d->frontmostApplication() : nullptr;
    if (name == AX::FocusedUIElement) {
        if (!front)
            return noValue();
        if (auto f = front->reportedFocus())
            return value(handleValue(f));
        return noValue();
    }
    if (name == AX::FocusedApplication) {
        if (!front)
            return noValue();
        return value(handleValue(front->element()));
    }
    if (name == AX::Role)
        return value(AXValue::string(role));
    return error(AXError::AttributeUnsupported);
}

// SimHypertextDocument

SimHypertextDocument::SimHypertextDocument(std::optional<Rect> frame) : SimElement(AX::WebAreaRole, frame) { }

QString SimHypertextDocument::text() const
{
    return QString(children().size(), QChar(0xFFFC));
}

int64_t SimHypertextDocument::caret() const
{
    // The child that holds the keyboard focus, or has it inside.
    for (auto inner = application() ? application()->focusedElement() : nullptr; inner; inner = inner->parent()) {
        const qsizetype index = children().indexOf(inner);
        if (index >= 0)
            return index;
    }
    return 0;
}

AXElement::CopyResult SimHypertextDocument::read(const QString& name)
{
    if (name == AX::Value)
        return value(AXValue::string(text()));
    if (name == AX::SelectedTextRange)
        return value(AXValue::range({caret(), 0}));
    if (name == AX::NumberOfCharacters)
        return value(AXValue::number(double(children().size())));
    return SimElement::read(name);
}

AXElement::CopyResult SimHypertextDocument::readParameterized(const QString& name, const AXValue& parameter)
{
    if (name == AX::StringForRange) {
        const auto range = parameter.toRange();
        if (!range || !range->isWellFormed() || range->end() > children().size())
            return error(AXError::IllegalArgument);
        return value(AXValue::string(text().mid(range->location, range->length)));
    }
    if (name == AX::EmbeddedElementForIndex) {
        const auto index = parameter.toNumber();
        if (!index || *index < 0)
            return error(AXError::IllegalArgument);
        if (*index >= children().size())
            return noValue();
        return value(handleValue(children().at(qsizetype(*index))));
    }
    return SimElement::readParameterized(name, parameter);
}

// SimApplication

SimApplication::SimApplication(SimDesktop& desktop, Config config)
    : desktop_(desktop), config_(std::move(config)), element_(std::make_shared<SimApplicationElement>())
{
    element_->attach(&desktop_, this);
}

SimApplication::~SimApplication() = default;

RunningApplication SimApplication::record() const
{
    RunningApplication r;
    r.pid = config_.pid;
    r.bundleIdentifier = config_.bundleIdentifier;
    r.localizedName = config_.name;
    r.bundlePath = config_.bundlePath;
    r.executablePath = config_.executablePath;
    r.isActive = isFrontmost();
    return r;
}

bool SimApplication::isFrontmost() const
{
    return desktop_.frontmostPid() == config_.pid;
}

std::shared_ptr<SimElement> SimApplication::addWindow(const QString& title, Rect frame)
{
    auto window = std::make_shared<SimElement>(AX::WindowRole, frame);
    window->subrole = AX::StandardWindowSubrole;
    window->title = title;
    element_->addChild(window);
    if (!focusedWindow_.lock())
        focusedWindow_ = window;
    return window;
}

QList<std::shared_ptr<SimElement>> SimApplication::windows() const
{
    QList<std::shared_ptr<SimElement>> result;
    for (const auto& child : element_->children()) {
        if (child->role == AX::WindowRole)
            result.append(child);
    }
    return result;
}

void SimApplication::focus(const std::shared_ptr<SimElement>& element)
{
    focused_ = element;
    if (element) {
        if (auto w = element->window())
            focusedWindow_ = w;
    }
}

std::shared_ptr<SimElement> SimApplication::focusedElement() const
{
    auto f = focused_.lock();
    return f && f->isAlive() ? f : nullptr;
}

std::shared_ptr<SimElement> SimApplication::reportedFocus() const
{
    auto reported = reportedFocus_.lock();
    return reported && reported->isAlive() ? reported : focusedElement();
}

std::shared_ptr<SimElement> SimApplication::focusedWindow() const
{
    auto w = focusedWindow_.lock();
    if (w && w->isAlive())
        return w;
    auto list = windows();
    return list.isEmpty() ? nullptr : list.first();
}

void SimApplication::setMenuBar(std::shared_ptr<SimElement> menuBar)
{
    menuBar_ = std::move(menuBar);
    if (menuBar_)
        menuBar_->attach(&desktop_, this);
}

std::shared_ptr<SimElement> SimApplication::addStandardMenuBar()
{
    auto bar = std::make_shared<SimElement>(AX::MenuBarRole);
    setMenuBar(bar);
    auto editItem = bar->addElement(AX::MenuBarItemRole);
    editItem->title = QStringLiteral("Edit");
    auto menu = editItem->addElement(AX::MenuRole);
    struct ItemSpec {
        const char* title;
        const char* key;
        std::function<void(SimTextField&)> act;
    };
    const ItemSpec specs[] = {
        {"Cut", "x", [](SimTextField& f) { f.cut(); }},
        {"Copy", "c", [](SimTextField& f) { f.copy(); }},
        {"Paste", "v", [](SimTextField& f) { f.paste(); }},
        {"Select All", "a", [](SimTextField& f) { f.selectAll(); }},
    };
    for (const auto& entry : specs) {
        auto item = menu->addElement(AX::MenuItemRole);
        item->title = QString::fromLatin1(entry.title);
        item->attributes.insert(AX::MenuItemCmdChar, AXValue::string(QString::fromLatin1(entry.key).toUpper()));
        item->attributes.insert(AX::MenuItemCmdModifiers, AXValue::number(0));
        auto act = entry.act;
        item->actions.insert(AX::Press, [this, act]() {
            if (auto field = std::dynamic_pointer_cast<SimTextField>(focusedElement()))
                act(*field);
            return AXError::Success;
        });
    }
    return bar;
}

void SimApplication::terminated()
{
    element_->remove();
    if (menuBar_)
        menuBar_->remove();
}

} // namespace pictokey
