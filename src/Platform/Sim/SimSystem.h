#pragma once
#include "Platform/InputSources.h"
#include "Platform/Keyboard.h"
#include "Platform/Screens.h"
#include "Platform/WindowList.h"
#include "Platform/Workspace.h"
#include "Platform/Shared/WorkspaceObservers.h"

#include <QHash>
#include <QList>
#include <QUrl>

namespace pictokey {

class SimDesktop;

// An input source of the simulated desktop and how it behaves.
struct SimInputSourceConfig {
    InputSource source;
    QString layoutIdentifier;          // the key layout it types through ("com.apple.keylayout.US", "...Dvorak")
    bool composes = false;             // letters become marked text until Return or Space commits them
    bool fullWidthPunctuation = false; // ASCII punctuation comes out in its full-width form
};

// Workspace, input sources, screens and the window list of the simulated desktop.
class SimSystem final : public Workspace, public InputSources, public Screens, public WindowList {
public:
    static inline const QString usLayout = QStringLiteral("com.apple.keylayout.US");
    static inline const QString abcLayout = QStringLiteral("com.apple.keylayout.ABC");
    static inline const QString dvorakLayout = QStringLiteral("com.apple.keylayout.Dvorak");
    static inline const QString germanLayout = QStringLiteral("com.apple.keylayout.German");
    static inline const QString jisLayout = QStringLiteral("com.apple.keylayout.JIS");
    static inline const QString zhuyinMethod = QStringLiteral("com.apple.inputmethod.TCIM.Zhuyin");
    static inline const QString zingIMEMethod = QStringLiteral("tw.zingime.inputmethod.ZingIME");

    explicit SimSystem(SimDesktop& desktop);
    ~SimSystem() override;

    // Workspace
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> runningApplication(int32_t pid) override;
    QList<RunningApplication> runningApplications(const QString& bundleIdentifier) override;
    QList<RunningApplication> runningApplications() override;
    bool activate(int32_t pid, bool allWindows) override;
    bool terminate(int32_t pid) override;
    bool openURL(const QUrl& url) override;
    bool revealFile(const QString& path) override;
    std::optional<QIcon> applicationIcon(const QString& bundleIdentifier) override;
    int32_t ownPid() const override;
    QStringList arguments() const override { return arguments_; }
    ObserverToken addObserver(WorkspaceNotification notification, Observer observer) override;

    void setArguments(const QStringList& arguments) { arguments_ = arguments; }
    const QList<QUrl>& openedURLs() const { return openedURLs_; }
    const QStringList& revealedFiles() const { return revealedFiles_; }
    // Whether a file manager answers revealFile (it does unless told otherwise).
    void setRevealsFiles(bool reveals) { revealsFiles_ = reveals; }
    // The installed applications' icons by bundle identifier; an identifier without one has no icon.
    void setApplicationIcon(const QString& bundleIdentifier, const QIcon& icon) { icons_[bundleIdentifier] = icon; }
    QList<int32_t> terminationRequests() const { return terminations_; }
    // Announces a notification to its observers on the main queue.
    void notify(WorkspaceNotification notification, const std::optional<RunningApplication>& application = {});
    int observerCount(WorkspaceNotification notification) const;

    // InputSources
    std::optional<InputSource> currentKeyboardInputSource() override;
    std::optional<InputSource> currentASCIICapableKeyboardLayout() override;
    std::optional<QString> translateKey(uint16_t keyCode, uint32_t modifierKeyState,
                                        const std::optional<InputSource>& layout = std::nullopt) override;
    bool isSecureEventInputEnabled() override;
    std::optional<bool> isInputMethodActive() override { return inputMethodActive_; }
    // What the current input method says of its input context (none: it says nothing).
    void setInputMethodActive(std::optional<bool> active) { inputMethodActive_ = active; }
    QStringList preferredLanguages() override { return languages_; }

    // The installed sources: US, ABC, Dvorak, German (QWERTZ) and JIS layouts, the Zhuyin input
    // mode and ZingIME (both composing, with full-width punctuation).
    void addInputSource(const SimInputSourceConfig& config);
    // Switches the current source; observers hear InputSourceChanged.
    bool selectInputSource(const QString& identifier);
    SimInputSourceConfig currentSourceConfig() const;
    void setPreferredLanguages(const QStringList& languages) { languages_ = languages; }
    // What a key types on the current layout with these event flags (Command
    // ignored, Control gives the control character); function keys give their
    // conventional characters (Return "\r", Escape, arrows in the private range).
    QString layoutText(int64_t keyCode, EventFlags flags) const;
    // The key and Shift state that type a character on the current layout.
    std::optional<UsKeyboardLayout::Key> keyFor(QChar character) const;

    // Screens
    QList<Screen> screens() override { return screens_; }
    std::optional<Screen> mainScreen() override;
    Point mouseLocation() override { return mouse_; }

    // One 1440 x 900 screen (visible frame without the 25-point menu bar) at start.
    void setScreens(const QList<Screen>& screens) { screens_ = screens; }
    void setMainScreenIndex(int index) { mainScreen_ = index; }
    void setMouseLocation(Point location) { mouse_ = location; }
    // The maximum y of the primary screen (the screen whose origin is 0,0).
    double primaryScreenHeight() const;

    // WindowList: the list the test scripts, front to back (empty at start).
    std::optional<QList<WindowInfo>> onScreenWindows() override;
    void setOnScreenWindows(std::optional<QList<WindowInfo>> windows) { windows_ = std::move(windows); }

private:
    struct Layout {
        QHash<int64_t, std::pair<QChar, QChar>> keys; // key code -> (plain, shifted)
    };
    const Layout* layout(const QString& identifier) const;

    SimDesktop& desktop_;
    QStringList arguments_{QStringLiteral("pictokey")};
    QList<QUrl> openedURLs_;
    QStringList revealedFiles_;
    bool revealsFiles_ = true;
    QList<int32_t> terminations_;

    WorkspaceObservers observers_;
    QHash<QString, QIcon> icons_;

    QList<SimInputSourceConfig> sources_;
    QString current_ = usLayout;
    QHash<QString, Layout> layouts_;
    QStringList languages_{QStringLiteral("zh-Hant-TW"), QStringLiteral("en-US")};

    QList<Screen> screens_;
    int mainScreen_ = 0;
    Point mouse_{720, 450};
    std::optional<bool> inputMethodActive_;
    std::optional<QList<WindowInfo>> windows_ = QList<WindowInfo>();
};

} // namespace pictokey
