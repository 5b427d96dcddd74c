#pragma once
#include "Platform/Platform.h"
#include "Platform/Sim/SimElement.h"
#include "Platform/Sim/SimTextField.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace pictokey {

class ManualClock;
class VirtualMainQueue;
class SimAccessibility;
class SimKeyboard;
class SimPasteboard;
class SimSystem;
class SimOpenPanel;
class SimLoginItems;
class SimSound;
class SimLanguageModel;
class SimProcesses;
class SimSavePanel;
class SimMail;

// A deterministic in-memory desktop on the virtual clock: applications with
// windows and accessibility trees, text fields that behave like real ones, a
// keyboard and mouse a test drives, taps fed by them, a pasteboard, input
// sources, screens, and fault injection. Everything it schedules runs on the
// virtual main queue; nothing sleeps. Its platform() hands the program the
// same facilities a real desktop backend does.
//
// Threads: the test drives the desktop, the accessibility tree, the pasteboard
// and the workspace from the thread that runs the virtual queue. Taps run their
// callbacks on their own RunLoopThreads; events may be posted from any thread.
class SimDesktop {
public:
    SimDesktop(ManualClock& clock, VirtualMainQueue& queue);
    ~SimDesktop();
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

    ManualClock& clock() const { return clock_; }
    VirtualMainQueue& queue() const { return queue_; }
    // The facilities of this desktop (valid while the desktop lives).
    std::shared_ptr<Platform> platform();

    // Applications. The program itself is an application too (its own pid).
    static constexpr int32_t ownPid = 4000;
    static inline const QString ownBundleIdentifier = QStringLiteral("app.pictokey.Pictokey");
    SimApplication& ownApplication() const;
    SimApplication& launchApplication(SimApplication::Config config);
    void quitApplication(int32_t pid);
    SimApplication* application(int32_t pid) const;
    QList<SimApplication*> applications() const; // in launch order
    SimApplication* frontmostApplication() const;
    int32_t frontmostPid() const { return frontmost_.load(); }
    // Makes the application frontmost; observers hear of it on the main queue.
    void activate(int32_t pid);
    // No application is frontmost: the window manager is between two windows.
    void deactivate() { frontmost_ = 0; }

    // A frontmost application with one window and a focused text field holding
    // the text, caret at its end.
    struct Editor {
        SimApplication* app = nullptr;
        std::shared_ptr<SimElement> window;
        std::shared_ptr<SimTextField> field;
    };
    Editor openTextEditor(const QString& text, const QString& bundleIdentifier = QStringLiteral("com.apple.TextEdit"),
                          const QString& name = QStringLiteral("TextEdit"));

    // The user. Keys go through the taps to the focused element of the
    // frontmost application; text is typed key by key on the current layout.
    void type(const QString& text);
    void press(int64_t keyCode, EventFlags modifiers = 0);
    // A click at a screen point (bottom-left origin): through the taps, then the
    // application under it comes to the front and the field under it takes focus.
    void click(Point screenPoint);
    void clickElement(const std::shared_ptr<SimElement>& element);

    // Secure event input (also on while a password field has focus).
    void setSecureEventInput(bool on);
    bool isSecureEventInputOn() const;

    // System events, each announced to workspace observers on the main queue.
    void sleep();
    void wake();
    void resignSession();
    void becomeSession();
    void changeLocale();

    // Conversion between screen points (bottom-left origin) and accessibility
    // coordinates (top-left origin of the primary screen).
    Point toAccessibility(Point screenPoint) const;
    Point toScreen(Point accessibilityPoint) const;

    SimAccessibility& accessibility() const { return *accessibility_; }
    SimKeyboard& keyboard() const { return *keyboard_; }
    SimPasteboard& pasteboard() const { return *pasteboard_; }
    SimSystem& system() const { return *system_; }
    SimOpenPanel& openPanel() const { return *openPanel_; }
    SimLoginItems& loginItems() const { return *loginItems_; }
    SimSound& sound() const { return *sound_; }
    SimProcesses& processes() const { return *processes_; }
    SimLanguageModel& languageModel() const { return *languageModel_; }
    SimSavePanel& savePanel() const { return *savePanel_; }
    SimMail& mail() const { return *mail_; }

    // Used by the desktop's own parts.
    AXElement handleFor(const std::shared_ptr<SimElement>& element);
    std::weak_ptr<void> aliveToken() const { return alive_; }

private:
    std::shared_ptr<SimElement> hitTest(Point accessibilityPoint, SimApplication** app) const;

    ManualClock& clock_;
    VirtualMainQueue& queue_;
    std::shared_ptr<int> alive_;    // expires with the desktop: handles and posted work check it
    std::shared_ptr<int> lifetime_; // shared by the platform's facility pointers
    std::atomic<int32_t> frontmost_{0};
    int32_t nextPid_ = 501;
    bool secureInput_ = false;
    std::map<int32_t, std::unique_ptr<SimApplication>> apps_;
    std::vector<std::unique_ptr<SimApplication>> terminated_;
    QList<int32_t> launchOrder_;
    QList<int32_t> history_; // activation order, most recent last
    std::unique_ptr<SimAccessibility> accessibility_;
    std::unique_ptr<SimKeyboard> keyboard_;
    std::unique_ptr<SimPasteboard> pasteboard_;
    std::unique_ptr<SimSystem> system_;
    std::unique_ptr<SimOpenPanel> openPanel_;
    std::unique_ptr<SimLoginItems> loginItems_;
    std::unique_ptr<SimSound> sound_;
    std::unique_ptr<SimProcesses> processes_;
    std::unique_ptr<SimLanguageModel> languageModel_;
    std::unique_ptr<SimSavePanel> savePanel_;
    std::unique_ptr<SimMail> mail_;
    std::shared_ptr<Platform> platform_;
};

} // namespace pictokey
