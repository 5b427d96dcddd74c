#pragma once
#include "App/Shell/InlinePanel.h"
#include "App/Shell/PermissionFlowEntries.h"
#include "Foundation/MainQueue.h"
#include "Platform/Geometry.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace pictokey {

class Accessibility;
class AXElement;
class PermissionFlow;
class Screens;
struct EmojiItem;

// What the main panel shows. The window makes the views from these and drops the previous
// ones (with their timers) when the content is replaced.
struct LibraryPanelContent {
    std::function<void(const EmojiItem&)> onChoose;
    std::function<void()> onClose;
    bool canInsert = false;
    bool startsInSettings = false;
};

struct GuidePanelContent {
    PermissionFlowEntries::GuidePage page = PermissionFlowEntries::GuidePage::Welcome;
    std::function<void()> onOpenSettings;
    std::function<void()> onOpenControlSettings;
    std::function<void()> onOpenListenPane;
    std::function<void()> onOpenControlPane;
    std::function<void()> onTrySearch;
    std::function<void()> onFinish;
    double refreshInterval = 1.0; // the guide re-reads the permissions this often
};

// The step card, beside the desktop's settings while the flow waits on a permission.
struct StepCardContent {
    PermissionFlow* flow = nullptr;
    QString backTitle;
    std::function<void()> onBack;
};

// The card that ends the flow.
struct DoneCardContent {
    std::function<void()> onPractice;
    std::function<void()> onClose;
};

using MainPanelContent = std::variant<LibraryPanelContent, GuidePanelContent, StepCardContent, DoneCardContent>;

// The main panel's window as the shell sees it: one top-level window, hidden and shown
// again, never destroyed. Geometry in global screen coordinates with the origin at the
// bottom-left of the primary screen; sizes are the content's unless named otherwise.
// One of the application's own commands, reachable from the main panel by its shortcut.
struct PanelCommand {
    QString title;
    QString shortcut; // portable key sequence text, e.g. "Ctrl+,"; empty for none
    std::function<void()> run;
};

class MainPanelWindow {
public:
    enum class Level { Normal, Floating };

    virtual ~MainPanelWindow() = default;
    virtual void setContent(MainPanelContent content) = 0;
    virtual void setLevel(Level level) = 0;
    virtual void setResizable(bool resizable) = 0;
    virtual void setMinimumContentSize(Size size) = 0;
    virtual void setContentSize(Size size) = 0;
    // The size the current content asks for.
    virtual Size fittingContentSize() = 0;
    // The whole window, title bar included.
    virtual Rect frame() = 0;
    virtual double titleBarHeight() = 0;
    virtual void setFrameOrigin(Point origin) = 0;
    virtual void setFrame(Rect frame, bool animate) = 0;
    // The window system's own centring on the screen.
    virtual void center() = 0;
    virtual bool isVisible() = 0;
    // Raises and activates the window, or shows it without taking the focus.
    virtual void orderFront(bool activate) = 0;
    virtual void orderOut() = 0;

    // Replaces the panel's commands (titles follow the language they were made in).
    virtual void setCommands(const QList<PanelCommand>& /*commands*/) { }

    // The close button and Escape; the window itself stays.
    std::function<void()> onClosed;
};

// What the panel host works with.
struct PanelHostEnvironment {
    MainQueue* mainQueue = nullptr;         // MainQueue::shared() when null
    Screens* screens = nullptr;             // none: an empty screen
    Accessibility* accessibility = nullptr; // none: no focused element is ever found
    // Makes the main panel; without it there is never one (a program without views).
    std::function<std::unique_ptr<MainPanelWindow>()> makeMainPanel;
    // The settings window a step card docks beside; none on this desktop when empty.
    std::function<std::optional<Rect>()> settingsWindowFrame;
};

// The host of the program's panels: the main panel (library window, permission guide,
// permission cards) and the inline candidate panel. It presents and hides the main panel,
// keeps a revision so a late re-activation never acts on a newer presentation, places the
// panel near a point and docks a step card beside the desktop's settings window. Main thread.
class PickerPanelController {
public:
    using InlinePanelFactory = std::function<std::unique_ptr<InlinePanel>()>;
    using MainPanelFactory = std::function<std::unique_ptr<MainPanelWindow>()>;

    static constexpr double dockInterval = 0.1;
    static constexpr double focusTimeout = 0.05;
    static constexpr double placementMargin = 12;
    static constexpr double placementGap = 22;
    static constexpr double dockMargin = 8;
    static constexpr double cardInset = 20;
    static constexpr double doneCardLift = 80;
    static inline const Size cardMinimumSize{300, 120};
    static inline const Size initialSize{470, 470};

    using Environment = PanelHostEnvironment;

    // Without a factory there is never a candidate panel (a program without views).
    explicit PickerPanelController(InlinePanelFactory makeInlinePanel = {}, Environment environment = {});
    ~PickerPanelController();
    PickerPanelController(const PickerPanelController&) = delete;
    PickerPanelController& operator=(const PickerPanelController&) = delete;

    // Makes another window like the candidate panel (the fallback road's); empty without a factory.
    const InlinePanelFactory& inlinePanelFactory() const { return makeInlinePanel_; }
    // The candidate panel, made now if there is none yet; null without a factory.
    InlinePanel* ensureInlinePanel();
    // The candidate panel if it was made.
    InlinePanel* inlinePanel() const { return inlinePanel_.get(); }

    // The main panel, made on first use; null without a factory.
    MainPanelWindow* ensurePanel();
    // The application's commands, handed to the main panel now and whenever it is made.
    void setCommands(QList<PanelCommand> commands);
    MainPanelWindow* panel() const { return panel_.get(); }

    // Hides a presented or visible main panel: the docking stops, the revision advances, then
    // the visibility callback (false), `onClose` and `onPanelClosed` run. A hidden panel: nothing.
    void close();
    // Presents the main panel: the revision advances, the visibility callback (true) runs, the
    // panel comes forward (activated when asked, and once more on the next turn of the queue
    // unless a newer presentation or a close came first).
    void presentMain(bool activate);
    // A permission card: centred 80 above the screen's middle and activated, or floating 20
    // inside the bottom-left corner (until docked) without taking the focus. Needs the panel.
    void showPermissionCard(MainPanelContent card, bool centred);
    // Places the panel below the point (above when there is no room), inside the screen.
    void position(Point point);

    void startDocking();
    void stopDocking();
    void updateDock();
    bool isDocking() const { return dockTimer_ != nullptr; }
    const std::optional<Rect>& dockedSettingsFrame() const { return dockedSettingsFrame_; }

    // The element with the keyboard focus in the process, read with a 0.05 s time-out; none for
    // process 0, a failed read or a value that is no element.
    std::optional<AXElement> focusedElement(int32_t pid) const;

    // Whether the main panel exists and is on screen.
    bool isMainPanelVisible() const;
    bool mainPresentationActive() const { return mainPresentationActive_; }
    int64_t presentationRevision() const { return presentationRevision_; }
    bool isShowingPermissionUI() const { return isShowingPermissionUI_; }
    void setShowingPermissionUI(bool showing) { isShowingPermissionUI_ = showing; }
    // The screen the panel is placed on for a point: the first containing it, else the main one.
    std::optional<Rect> visibleFrameFor(Point point) const;

    // What choosing an item in the library window does (set by each builder).
    std::function<void(const EmojiItem&)> onChoose;
    // Run when the main panel is closed (the builders set it to nothing; a library-only
    // launch to quitting).
    std::function<void()> onClose;
    // Told true on every presentation and false on every close.
    std::function<void(bool visible)> onVisibilityChange;
    // Run after `onClose` (the permission flow ends itself through it).
    std::function<void()> onPanelClosed;

private:
    InlinePanelFactory makeInlinePanel_;
    Environment environment_;
    MainQueue& queue_;
    std::unique_ptr<InlinePanel> inlinePanel_;
    std::unique_ptr<MainPanelWindow> panel_;
    QList<PanelCommand> commands_;
    bool mainPresentationActive_ = false;
    int64_t presentationRevision_ = 0;
    bool isShowingPermissionUI_ = false;
    TimerHandle dockTimer_;
    std::optional<Rect> dockedSettingsFrame_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace pictokey
