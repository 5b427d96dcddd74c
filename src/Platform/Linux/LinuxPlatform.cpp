#include "Platform/Linux/LinuxPlatform.h"

#include "Foundation/Log.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/LinuxEventPoster.h"
#include "Platform/Linux/LinuxInputSources.h"
#include "Platform/Linux/LinuxKeyboard.h"
#include "Platform/Linux/LinuxLanguageModel.h"
#include "Platform/Linux/LinuxMail.h"
#include "Platform/Linux/LinuxPasteboard.h"
#include "Platform/Linux/LinuxSavePanel.h"
#include "Platform/Linux/LinuxScreens.h"
#include "Platform/Linux/LinuxServices.h"
#include "Platform/Linux/LinuxWorkspace.h"
#include "Platform/Linux/X11/XConnection.h"
#include "Platform/Shared/XdgLoginItems.h"

#include <QGuiApplication>
#include <atomic>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

// What the accessibility facility answers on a session without a reachable
// accessibility bus: the program then reports the permission as missing.
class UnavailableAccessibility final : public Accessibility {
public:
    AXElement systemWide() override { return AXElement(std::make_shared<Disabled>()); }
    AXElement application(int32_t) override { return AXElement(std::make_shared<Disabled>()); }
    bool isProcessTrusted(bool) override { return false; }
    // Without the bus this run cannot use accessibility; the command still helps the next one.
    bool enableAccessibility() override { return false; }
    std::optional<QString> enableAccessibilityCommand() const override { return LinuxAccessibility::enableCommand(); }

private:
    class Disabled final : public AXElementBackend {
    public:
        AXElement::CopyResult copyAttribute(const QString&) override { return {AXError::APIDisabled, std::nullopt}; }
        AXElement::CopyResult copyParameterizedAttribute(const QString&, const AXValue&) override
        {
            return {AXError::APIDisabled, std::nullopt};
        }
        AXError setAttribute(const QString&, const AXValue&) override { return AXError::APIDisabled; }
        AXElement::SettableResult isAttributeSettable(const QString&) override { return {AXError::APIDisabled, false}; }
        AXError performAction(const QString&) override { return AXError::APIDisabled; }
        AXElement::PidResult pid() override { return {AXError::APIDisabled, 0}; }
        AXError setMessagingTimeout(double) override { return AXError::Success; }
        bool isSameElement(const AXElementBackend& other) const override { return &other == this; }
        size_t identityHash() const override { return std::hash<const void*>()(this); }
    };
};

// What posts keys on a display without XTEST: every post is refused. Made once, it says so, and
// the first refusal says so again where the posting was attempted.
class RefusingEventPoster final : public EventPoster {
public:
    RefusingEventPoster() { Log(u"keyboard-posting"_s).write(u"poster-unavailable"_s, {{u"xtest"_s, u"missing"_s}}); }
    std::optional<EventSource> createSource(EventSourceStateID) override { return std::nullopt; }
    std::optional<KeyEvent> createKeyboardEvent(const std::optional<EventSource>&, int64_t, bool) override
    {
        return std::nullopt;
    }
    bool post(EventTapLocation, const KeyEvent&) override { return refuse(); }
    bool postToPid(int32_t, const KeyEvent&) override { return refuse(); }

private:
    bool refuse()
    {
        if (!told_.exchange(true))
            Log(u"keyboard-posting"_s).write(u"post-refused"_s, {{u"xtest"_s, u"missing"_s}});
        return false;
    }
    std::atomic<bool> told_{false};
};

} // namespace

Platform::Attempt LinuxPlatform::make(const Options& options)
{
    const QByteArray display = options.displayName.isEmpty() ? qgetenv("DISPLAY") : options.displayName;
    if (display.isEmpty()) {
        return {nullptr,
                qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                    ? QStringLiteral("no X11 display (DISPLAY is not set)")
                    : QStringLiteral("a Wayland session without an X11 display (DISPLAY is not set)")};
    }
    QString why;
    if (!XConnection::open(display, &why))
        return {nullptr,
                QStringLiteral("the X11 display %1 cannot be reached: %2").arg(QString::fromLocal8Bit(display), why)};
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {nullptr, QStringLiteral("the desktop backend needs a GUI application object")};

    auto workspace = LinuxWorkspace::create(display, &why);
    if (!workspace)
        return {nullptr, QStringLiteral("the window list cannot be read: ") + why};

    LinuxAccessibility::Options accessibilityOptions;
    std::weak_ptr<LinuxWorkspace> weakWorkspace = workspace;
    accessibilityOptions.activeWindowPid = [weakWorkspace]() {
        auto ws = weakWorkspace.lock();
        return ws ? ws->activeWindowPid() : 0;
    };
    accessibilityOptions.screenOrigin = &LinuxScreens::accessibilityOrigin;
    accessibilityOptions.defaultTimeout = options.accessibilityTimeout;
    QString accessibilityWhy;
    std::shared_ptr<LinuxAccessibility> atspi = LinuxAccessibility::create(accessibilityOptions, &accessibilityWhy);
    std::shared_ptr<Accessibility> accessibility = atspi;
    if (!accessibility) {
        qWarning("Accessibility is unavailable: %s", qPrintable(accessibilityWhy));
        accessibility = std::make_shared<UnavailableAccessibility>();
    }
    // Secure input: the focused accessible is a password field. The taps ask on
    // their own thread, where only the answer kept from focus events is read.
    std::function<bool()> secureInput = [atspi]() { return atspi && atspi->isSecureFocus(); };

    // Without XTEST no key can be posted and without RECORD none watched: the program still runs,
    // its keyboard monitor reports the failure and the permission status shows the access missing.
    LinuxEventPoster::Options posterOptions;
    posterOptions.displayName = display;
    std::shared_ptr<EventPoster> poster;
    std::shared_ptr<PostedEventLedger> ledger;
    if (auto linuxPoster = LinuxEventPoster::create(posterOptions, &why)) {
        ledger = linuxPoster->ledger();
        poster = std::move(linuxPoster);
    } else {
        poster = std::make_shared<RefusingEventPoster>();
    }

    LinuxEventTapFactory::Options tapOptions;
    tapOptions.displayName = display;
    tapOptions.ledger = ledger;
    tapOptions.secureInput = secureInput;
    auto taps = std::make_shared<LinuxEventTapFactory>(tapOptions);
    if (!taps->preflightListenEventAccess())
        Log(u"keyboard-posting"_s).write(u"listen-unavailable"_s, {{u"record"_s, u"missing-or-refused"_s}});

    LinuxInputSources::Options inputOptions;
    inputOptions.displayName = display;
    inputOptions.secureInput = secureInput;
    auto inputSources = LinuxInputSources::create(inputOptions, &why);
    if (!inputSources)
        return {nullptr, QStringLiteral("the keyboard layout cannot be read: ") + why};

    Platform::Facilities f;
    f.accessibility = accessibility;
    f.eventTaps = taps;
    f.eventPoster = std::move(poster);
    f.pasteboard = std::make_shared<LinuxPasteboard>(nullptr, display);
    f.workspace = workspace;
    f.inputSources = inputSources;
    f.screens = std::make_shared<LinuxScreens>([weakWorkspace]() -> std::optional<Point> {
        auto ws = weakWorkspace.lock();
        auto frame = ws ? ws->activeWindowFrame() : std::nullopt;
        if (!frame)
            return std::nullopt;
        return Point{frame->x + frame->width / 2.0, frame->y + frame->height / 2.0};
    });
    f.openPanel = std::make_shared<LinuxOpenPanel>();
    // A session start is told apart from a user's launch by its switch.
    f.loginItems = XdgLoginItems::forRunningProgram({u"--login-launch"_s});
    f.sound = std::make_shared<LinuxSound>(display);
    auto processes = std::make_shared<LinuxProcesses>();
    f.processes = processes;
    f.languageModel = std::make_shared<LinuxLanguageModel>();
    f.savePanel = std::make_shared<LinuxSavePanel>();
    f.mail = std::make_shared<LinuxMail>(workspace, processes);
    f.windowList = workspace;
    return {std::make_shared<Platform>(QString::fromLatin1(backendName), std::move(f)), QString()};
}

void LinuxPlatform::registerBackend()
{
    Platform::registerBackend(QString::fromLatin1(backendName), []() { return make(); });
}

} // namespace pictokey
