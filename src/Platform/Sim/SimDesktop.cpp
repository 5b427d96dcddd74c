#include "Platform/Sim/SimDesktop.h"

#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Text.h"
#include "Platform/Sim/SimAccessibility.h"
#include "Platform/Sim/SimKeyboard.h"
#include "Platform/Sim/SimLanguageModel.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Platform/Sim/SimServices.h"
#include "Platform/Sim/SimSystem.h"

#include <cmath>
#include <functional>

namespace pictokey {

SimDesktop::SimDesktop(ManualClock& clock, VirtualMainQueue& queue)
    : clock_(clock), queue_(queue), alive_(std::make_shared<int>(0)), lifetime_(std::make_shared<int>(0))
{
    accessibility_ = std::make_unique<SimAccessibility>(*this);
    keyboard_ = std::make_unique<SimKeyboard>(*this);
    selection_ = std::make_unique<SimPasteboard>(*this, nullptr, QStringLiteral("PRIMARY"));
    pasteboard_ = std::make_unique<SimPasteboard>(*this, selection_.get());
    system_ = std::make_unique<SimSystem>(*this);
    openPanel_ = std::make_unique<SimOpenPanel>();
    loginItems_ = std::make_unique<SimLoginItems>();
    sound_ = std::make_unique<SimSound>();
    processes_ = std::make_unique<SimProcesses>(*this, queue_);
    languageModel_ = std::make_unique<SimLanguageModel>(queue_);
    savePanel_ = std::make_unique<SimSavePanel>(queue_);
    mail_ = std::make_unique<SimMail>(queue_);

    launchApplication({ownPid, ownBundleIdentifier, QStringLiteral("Pictokey"), QStringLiteral("/usr/lib/pictokey"),
                       QStringLiteral("/usr/bin/pictokey")});
    auto& finder = launchApplication({0, QStringLiteral("com.apple.finder"), QStringLiteral("Finder"),
                                      QStringLiteral("/System/Library/CoreServices/Finder.app"), QString()});
    frontmost_ = finder.pid();
    history_.append(finder.pid());
}

SimDesktop::~SimDesktop()
{
    alive_.reset();
}

std::shared_ptr<Platform> SimDesktop::platform()
{
    if (!platform_) {
        // The facility pointers share one lifetime token: they are valid while the desktop lives.
        auto share = [this](auto* facility) {
            return std::shared_ptr<std::remove_pointer_t<decltype(facility)>>(lifetime_, facility);
        };
        Platform::Facilities f;
        f.accessibility = share(static_cast<Accessibility*>(accessibility_.get()));
        f.eventTaps = share(static_cast<EventTapFactory*>(keyboard_.get()));
        f.eventPoster = share(static_cast<EventPoster*>(keyboard_.get()));
        f.pasteboard = share(static_cast<Pasteboard*>(pasteboard_.get()));
        f.workspace = share(static_cast<Workspace*>(system_.get()));
        f.inputSources = share(static_cast<InputSources*>(system_.get()));
        f.screens = share(static_cast<Screens*>(system_.get()));
        f.openPanel = share(static_cast<OpenPanel*>(openPanel_.get()));
        f.loginItems = share(static_cast<LoginItems*>(loginItems_.get()));
        f.sound = share(static_cast<Sound*>(sound_.get()));
        f.processes = share(static_cast<Processes*>(processes_.get()));
        f.languageModel = share(static_cast<LanguageModel*>(languageModel_.get()));
        f.savePanel = share(static_cast<SavePanel*>(savePanel_.get()));
        f.mail = share(static_cast<Mail*>(mail_.get()));
        f.windowList = share(static_cast<WindowList*>(system_.get()));
        platform_ = std::make_shared<Platform>(QStringLiteral("sim"), std::move(f));
    }
    return platform_;
}

// Applications

SimApplication& SimDesktop::ownApplication() const
{
    return *apps_.at(ownPid);
}

SimApplication& SimDesktop::launchApplication(SimApplication::Config config)
{
    if (config.pid <= 0 || apps_.count(config.pid)) {
        while (apps_.count(nextPid_) || nextPid_ == ownPid)
            ++nextPid_;
        config.pid = nextPid_++;
    }
    if (config.name.isEmpty())
        config.name = config.bundleIdentifier.section(QLatin1Char('.'), -1);
    const int32_t pid = config.pid;
    auto app = std::make_unique<SimApplication>(*this, std::move(config));
    SimApplication& ref = *app;
    apps_.emplace(pid, std::move(app));
    launchOrder_.append(pid);
    return ref;
}

void SimDesktop::quitApplication(int32_t pid)
{
    auto it = apps_.find(pid);
    if (it == apps_.end() || pid == ownPid)
        return;
    it->second->terminated();
    terminated_.push_back(std::move(it->second)); // elements still held by tests point at it
    apps_.erase(it);
    launchOrder_.removeAll(pid);
    history_.removeAll(pid);
    if (frontmost_.load() == pid) {
        frontmost_ = 0;
        if (!history_.isEmpty())
            activate(history_.last());
    }
}

SimApplication* SimDesktop::application(int32_t pid) const
{
    auto it = apps_.find(pid);
    return it == apps_.end() ? nullptr : it->second.get();
}

QList<SimApplication*> SimDesktop::applications() const
{
    QList<SimApplication*> result;
    for (int32_t pid : launchOrder_)
        result.append(application(pid));
    return result;
}

SimApplication* SimDesktop::frontmostApplication() const
{
    return application(frontmost_.load());
}

void SimDesktop::activate(int32_t pid)
{
    SimApplication* app = application(pid);
    if (!app || frontmost_.load() == pid)
        return;
    frontmost_ = pid;
    history_.removeAll(pid);
    history_.append(pid);
    system_->notify(WorkspaceNotification::ApplicationActivated, app->record());
}

SimDesktop::Editor SimDesktop::openTextEditor(const QString& text, const QString& bundleIdentifier, const QString& name)
{
    Editor editor;
    editor.app = &launchApplication({0, bundleIdentifier, name, QString(), QString()});
    editor.window = editor.app->addWindow(QStringLiteral("Untitled"), Rect(200, 150, 640, 420));
    editor.field = editor.window->addTextField(Rect(220, 200, 600, 24), text);
    editor.app->focus(editor.field);
    activate(editor.app->pid());
    return editor;
}

// The user

void SimDesktop::type(const QString& text)
{
    keyboard_->typeText(text);
}

void SimDesktop::press(int64_t keyCode, EventFlags modifiers)
{
    keyboard_->pressKey(keyCode, modifiers);
}

void SimDesktop::click(Point screenPoint)
{
    system_->setMouseLocation(screenPoint);
    const Point point = toAccessibility(screenPoint);
    SimApplication* app = nullptr;
    auto hit = hitTest(point, &app);
    const int32_t target = app ? app->pid() : 0;
    keyboard_->mouseEvent(EventType::LeftMouseDown, screenPoint, target);
    if (app) {
        activate(app->pid());
        if (hit && hit->acceptsKeyboardFocus()) {
            app->focus(hit);
            if (auto field = std::dynamic_pointer_cast<SimTextField>(hit); field && field->frame) {
                // The caret goes to the character boundary nearest the click (first line).
                const double x = point.x - field->frame->x() - field->options.inset;
                const int64_t column = std::max<int64_t>(0, int64_t(std::lround(x / field->options.characterWidth)));
                const auto bounds = Text::graphemeBoundaries(field->text());
                const int64_t index = column < bounds.size() ? bounds[column] : field->text().size();
                field->setSelection({index, 0});
            }
        }
    }
    keyboard_->mouseEvent(EventType::LeftMouseUp, screenPoint, target);
}

void SimDesktop::clickElement(const std::shared_ptr<SimElement>& element)
{
    if (!element || !element->frame)
        return;
    click(toScreen({element->frame->midX(), element->frame->midY()}));
}

std::shared_ptr<SimElement> SimDesktop::hitTest(Point point, SimApplication** appOut) const
{
    QList<SimApplication*> order;
    if (SimApplication* front = frontmostApplication())
        order.append(front);
    for (auto it = history_.crbegin(); it != history_.crend(); ++it) {
        SimApplication* app = application(*it);
        if (app && !order.contains(app))
            order.append(app);
    }
    for (int32_t pid : launchOrder_) {
        SimApplication* app = application(pid);
        if (app && !order.contains(app))
            order.append(app);
    }
    std::function<std::shared_ptr<SimElement>(const std::shared_ptr<SimElement>&)> deepest =
        [&](const std::shared_ptr<SimElement>& e) -> std::shared_ptr<SimElement> {
        const auto& kids = e->children();
        for (auto it = kids.crbegin(); it != kids.crend(); ++it) {
            if ((*it)->frame && (*it)->frame->contains(point)) {
                if (auto d = deepest(*it))
                    return d;
            }
        }
        return e;
    };
    for (SimApplication* app : order) {
        const auto windows = app->windows();
        for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
            if ((*it)->frame && (*it)->frame->contains(point)) {
                *appOut = app;
                return deepest(*it);
            }
        }
    }
    *appOut = nullptr;
    return nullptr;
}

// Secure input and system events

void SimDesktop::setSecureEventInput(bool on)
{
    secureInput_ = on;
}

bool SimDesktop::isSecureEventInputOn() const
{
    if (secureInput_)
        return true;
    if (SimApplication* front = frontmostApplication()) {
        if (auto field = std::dynamic_pointer_cast<SimTextField>(front->focusedElement()))
            return field->options.secure;
    }
    return false;
}

void SimDesktop::sleep()
{
    system_->notify(WorkspaceNotification::WillSleep);
}

void SimDesktop::wake()
{
    system_->notify(WorkspaceNotification::DidWake);
}

void SimDesktop::resignSession()
{
    system_->notify(WorkspaceNotification::SessionDidResignActive);
}

void SimDesktop::becomeSession()
{
    system_->notify(WorkspaceNotification::SessionDidBecomeActive);
}

void SimDesktop::changeLocale()
{
    system_->notify(WorkspaceNotification::SystemLocaleChanged);
}

// Coordinates and handles

Point SimDesktop::toAccessibility(Point screenPoint) const
{
    return {screenPoint.x, system_->primaryScreenHeight() - screenPoint.y};
}

Point SimDesktop::toScreen(Point accessibilityPoint) const
{
    return {accessibilityPoint.x, system_->primaryScreenHeight() - accessibilityPoint.y};
}

AXElement SimDesktop::handleFor(const std::shared_ptr<SimElement>& element)
{
    return accessibility_->handleFor(element);
}

} // namespace pictokey
