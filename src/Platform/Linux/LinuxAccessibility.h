#pragma once
#include "Platform/Accessibility.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

// Accessibility over AT-SPI 2, spoken over the program's own D-Bus connection
// (which follows a restarted bus). Elements are handles to AT-SPI objects;
// attribute names, roles, ranges (UTF-16 units) and error numbers are the
// program's own, translated here. Every call runs on the main thread (the
// connection is served by its event loop) and under a messaging time-out;
// a call made from another thread answers CannotComplete. The program's own
// process is never messaged: its elements answer CannotComplete at once (Qt
// would serve such a call on the very thread that waits for it).
class LinuxAccessibility final : public Accessibility {
public:
    struct Options {
        // The pid of the active X window (0 when unknown): the system-wide focus
        // is looked for in that application only.
        std::function<int32_t()> activeWindowPid;
        // Where the accessibility origin (top-left of the primary screen) lies in
        // X root coordinates.
        std::function<Point()> screenOrigin;
        int32_t ownPid = 0;          // 0: this process
        double defaultTimeout = 2.0; // seconds; what a time-out of 0 restores
    };

    // Connects to the accessibility bus; null with the reason when it cannot.
    static std::shared_ptr<LinuxAccessibility> create(Options options, QString* whyNot = nullptr);
    ~LinuxAccessibility() override;

    AXElement systemWide() override;
    AXElement application(int32_t pid) override;
    // The bus is reachable and toolkits are told to export (org.a11y.Status.IsEnabled).
    // Only reads, over the session bus, so any thread may ask; prompt changes nothing.
    bool isProcessTrusted(bool prompt) override;
    // Not trusted only when IsEnabled reads false; no session bus, no bus launcher (it may be
    // restarting) or a time-out is Unknown.
    AXTrust processTrust() override;
    // Sets org.a11y.Status.IsEnabled on the session bus: true when the bus accepted it.
    bool enableAccessibility() override;
    std::optional<QString> enableAccessibilityCommand() const override { return enableCommand(); }
    // The dbus-send call that sets that property.
    static QString enableCommand();

    // Whether the focused element of the active application is a password field.
    // On the main thread it asks; elsewhere it answers what focus events last said.
    bool isSecureFocus();

    // Within a read pass an object's states, role, text and caret, frame and an
    // application's focus are asked once; any write drops them.
    void beginReadPass() override;
    void endReadPass() override;
    void forgetReadPass() override;
    void beginKeyboardHeld() override;
    void endKeyboardHeld() override;
    // Debug figures: calls made into AT-SPI so far (each may be a round trip to an
    // application), and how many the last read pass made. With PICTOKEY_ATSPI_CALLS=1
    // in the environment every pass logs its count and duration.
    static uint64_t callCount();
    uint64_t lastPassCallCount() const;

    struct Impl;

private:
    explicit LinuxAccessibility(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> d_;
};

} // namespace pictokey
