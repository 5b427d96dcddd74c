#pragma once
#include "App/Inline/InlineTextReplacer.h"
#include "App/PasteChord.h"
#include "Platform/Accessibility.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class MainQueue;
class Platform;

// The replacement flow's side of the desktop: the destination's focused
// field, the general pasteboard, the synthesized Shift+Left Arrow and paste
// chords, the Paste menu item, and delays on the main queue. Holds no state
// of its own. Main thread.
class SystemInlineReplacementHost {
public:
    using Element = AXElement;

    // Every read of the destination waits at most this long (the inline
    // session's time-out), so a hung destination cannot hold the main thread.
    static constexpr double messagingTimeout = 0.05;
    // The re-read after the last check finds the destination still busy: it may wait as long
    // as the checks did.
    static constexpr double patientMessagingTimeout = 0.4;
    // The menu search reads a whole menu bar: a longer time-out.
    static constexpr double menuMessagingTimeout = 0.15;
    static const QStringList& zingIMEInputSources();

    SystemInlineReplacementHost(std::shared_ptr<Platform> platform, MainQueue& queue);

    // The focused element of the process, only while it is the frontmost application.
    std::optional<AXElement> focusedElement(int32_t pid) { return focusedElement(pid, messagingTimeout); }
    bool isSameElement(const AXElement& a, const AXElement& b) const { return a == b; }
    std::optional<InlineEditorSnapshot> snapshot(const AXElement& element);
    // The element's state while it still has the focus of the process, each read waiting up
    // to the patient time-out (later reads of the element too).
    std::optional<InlineEditorSnapshot> patientSnapshot(int32_t pid, const AXElement& element);
    std::optional<QString> selectedText(const AXElement& element);
    std::optional<QString> rangeText(const AXElement& element, TextRange range);
    AXError setSelectedRange(TextRange range, const AXElement& element);
    bool selectBackward(int count);
    bool canSetSelectedText(const AXElement& element);
    bool setSelectedText(const QString& text, const AXElement& element);
    std::optional<QString> bundleIdentifier(int32_t pid);
    int64_t clipboardChangeCount();
    std::optional<InlineClipboardBackup> saveClipboard();
    std::optional<int64_t> writeClipboard(const QString& text);
    void restoreClipboard(const InlineClipboardBackup& backup);
    // One paste: the Paste menu item for the ZingIME input sources in Chrome,
    // else the paste chord. isReady is asked right before it is delivered.
    std::optional<PasteRoute> postPaste(int32_t pid, const std::optional<QString>& bundleIdentifier,
                                        const std::function<bool()>& isReady);
    void schedule(double seconds, std::function<void()> work);

    // The one enabled item bearing Command-V (no other modifier) three levels
    // below the application's menu bar, whatever the menu's language.
    std::optional<AXElement> pasteMenuItem(int32_t pid);
    bool usesZingIME();
    // Posts the chord's events at the HID level with the own-event marker;
    // false (nothing posted) when an event cannot be made.
    bool postChord(const KeyChord& chord);

private:
    // With `known`: a focus that is that element is taken as it is, without the descent to the
    // paragraph holding the caret (whose reads a busy destination may not answer).
    std::optional<AXElement> focusedElement(int32_t pid, double timeout, const AXElement* known = nullptr);
    static QList<AXElement> menuChildren(const AXElement& element);

    std::shared_ptr<Platform> platform_;
    MainQueue& queue_;
};

static_assert(InlineReplacementHost<SystemInlineReplacementHost>);

} // namespace pictokey
