#include "App/Inline/SystemInlineReplacementHost.h"

#include "App/Inline/AXFocusedElementResolver.h"
#include "App/Inline/AXRangeText.h"
#include "App/Inline/EmbeddedCaret.h"
#include "App/Inline/SecureField.h"
#include "App/OwnEventMarkers.h"
#include "Foundation/MainQueue.h"
#include "Platform/Platform.h"

namespace pictokey {

const QStringList& SystemInlineReplacementHost::zingIMEInputSources()
{
    static const QStringList identifiers = {
        QStringLiteral("tw.zingime.inputmethod.ZingIME"),
        QStringLiteral("tw.zingime.inputmethod.ZingIME.Bopomofo"),
        QStringLiteral("tw.zingime.inputmethod.ZingIME.PlainBopomofo"),
        QStringLiteral("tw.zingime.inputmethod.ZingIME.ZingIME.Bopomofo"),
        QStringLiteral("tw.zingime.inputmethod.ZingIME.ZingIME.PlainBopomofo"),
    };
    return identifiers;
}

SystemInlineReplacementHost::SystemInlineReplacementHost(std::shared_ptr<Platform> platform, MainQueue& queue)
    : platform_(std::move(platform)), queue_(queue)
{ }

std::optional<AXElement> SystemInlineReplacementHost::focusedElement(int32_t pid, double timeout)
{
    const auto front = platform_->workspace().frontmostApplication();
    if (!front || front->pid != pid)
        return std::nullopt;
    std::optional<AXElement> focused;
    const auto app = platform_->workspace().runningApplication(pid);
    if (app && app->bundleIdentifier == AXFocusedElementResolver::lineBundleIdentifier) {
        focused = AXFocusedElementResolver::focusedElement(pid, *platform_);
    } else {
        const AXElement application = platform_->accessibility().application(pid);
        application.setMessagingTimeout(timeout);
        const auto read = application.copyAttribute(AX::FocusedUIElement);
        if (read.hasValue())
            focused = read.value->toElement();
    }
    if (!focused)
        return std::nullopt;
    // Copies of the handle share it: every later read of this element waits as long.
    focused->setMessagingTimeout(timeout);
    focused = EmbeddedCaret::holder(*focused, timeout);
    // A password field is never read or written: as if nothing had the focus.
    if (SecureField::isSecure(*focused, platform_->inputSources()))
        return std::nullopt;
    return focused;
}

std::optional<InlineEditorSnapshot> SystemInlineReplacementHost::snapshot(const AXElement& element)
{
    const auto value = element.copyAttribute(AX::Value);
    const auto text = value.hasValue() ? value.value->toString() : std::nullopt;
    if (!text)
        return std::nullopt;
    const auto selection = element.copyAttribute(AX::SelectedTextRange);
    const auto range = selection.hasValue() ? selection.value->toRange() : std::nullopt;
    if (!range)
        return std::nullopt;
    return InlineEditorSnapshot{*text, *range};
}

std::optional<InlineEditorSnapshot> SystemInlineReplacementHost::patientSnapshot(int32_t pid, const AXElement& element)
{
    const auto focused = focusedElement(pid, patientMessagingTimeout);
    if (!focused || !(*focused == element))
        return std::nullopt;
    // Copies of the handle share it: the reads that judge this state wait as long.
    element.setMessagingTimeout(patientMessagingTimeout);
    return snapshot(element);
}

std::optional<QString> SystemInlineReplacementHost::selectedText(const AXElement& element)
{
    const auto read = element.copyAttribute(AX::SelectedText);
    return read.hasValue() ? read.value->toString() : std::nullopt;
}

std::optional<QString> SystemInlineReplacementHost::rangeText(const AXElement& element, TextRange range)
{
    return AXRangeText::string(element, range);
}

AXError SystemInlineReplacementHost::setSelectedRange(TextRange range, const AXElement& element)
{
    if (!range.isWellFormed())
        return AXError::Failure; // no range value can be made
    return element.setAttribute(AX::SelectedTextRange, AXValue::range(range));
}

bool SystemInlineReplacementHost::selectBackward(int count)
{
    return postChord(KeyChord::shiftLeft(count));
}

bool SystemInlineReplacementHost::canSetSelectedText(const AXElement& element)
{
    const auto answer = element.isAttributeSettable(AX::SelectedText);
    return answer.error == AXError::Success && answer.settable;
}

bool SystemInlineReplacementHost::setSelectedText(const QString& text, const AXElement& element)
{
    return element.setAttribute(AX::SelectedText, AXValue::string(text)) == AXError::Success;
}

std::optional<QString> SystemInlineReplacementHost::bundleIdentifier(int32_t pid)
{
    const auto app = platform_->workspace().runningApplication(pid);
    if (!app || app->bundleIdentifier.isEmpty())
        return std::nullopt;
    return app->bundleIdentifier;
}

int64_t SystemInlineReplacementHost::clipboardChangeCount()
{
    return platform_->pasteboard().changeCount();
}

std::optional<InlineClipboardBackup> SystemInlineReplacementHost::saveClipboard()
{
    // No item list is not an empty clipboard (that lists no items): the list could not be read, so
    // what the user has is unknown, and a "restore" would wipe it. All or nothing as well: a partial
    // copy must never replace the user's clipboard later.
    auto items = platform_->pasteboard().readAllItems();
    if (!items)
        return std::nullopt;
    return InlineClipboardBackup{std::move(*items)};
}

std::optional<int64_t> SystemInlineReplacementHost::writeClipboard(const QString& text)
{
    return platform_->pasteboard().setString(text);
}

void SystemInlineReplacementHost::restoreClipboard(const InlineClipboardBackup& backup)
{
    Pasteboard& pasteboard = platform_->pasteboard();
    pasteboard.clearContents();
    if (!backup.items.isEmpty())
        pasteboard.writeItems(backup.items);
}

std::optional<PasteRoute> SystemInlineReplacementHost::postPaste(int32_t pid,
                                                                 const std::optional<QString>& bundleIdentifier,
                                                                 const std::function<bool()>& isReady)
{
    // The destination first: asking for the input source is a call to the desktop.
    if (InlineReplacementPolicy::isChrome(bundleIdentifier) && usesZingIME()) {
        const auto item = pasteMenuItem(pid);
        if (!item || !usesZingIME() || !isReady())
            return std::nullopt;
        if (item->performAction(AX::Press) != AXError::Success)
            return std::nullopt;
        return PasteRoute::Menu;
    }
    if (!isReady())
        return std::nullopt;
    const auto chord = PasteChord::make(platform_->inputSources(), bundleIdentifier);
    if (!chord || !postChord(*chord))
        return std::nullopt;
    return PasteRoute::Key;
}

void SystemInlineReplacementHost::schedule(double seconds, std::function<void()> work)
{
    // Each step of the flow is one read pass: its checks ask the destination once per value.
    queue_.postAfter(seconds, [platform = platform_, work = std::move(work)] {
        const AXReadPass pass(platform->accessibility());
        work();
    });
}

QList<AXElement> SystemInlineReplacementHost::menuChildren(const AXElement& element)
{
    const auto read = element.copyAttribute(AX::Children);
    if (!read.hasValue())
        return {};
    return read.value->toElementList().value_or(QList<AXElement>{});
}

std::optional<AXElement> SystemInlineReplacementHost::pasteMenuItem(int32_t pid)
{
    const AXElement application = platform_->accessibility().application(pid);
    application.setMessagingTimeout(menuMessagingTimeout);
    const auto bar = application.copyAttribute(AX::MenuBar);
    const auto menuBar = bar.hasValue() ? bar.value->toElement() : std::nullopt;
    if (!menuBar)
        return std::nullopt;
    QList<AXElement> found;
    for (const AXElement& barItem : menuChildren(*menuBar)) {
        for (const AXElement& menu : menuChildren(barItem)) {
            for (const AXElement& item : menuChildren(menu)) {
                const auto key = item.copyAttribute(AX::MenuItemCmdChar);
                const auto role = item.copyAttribute(AX::Role);
                const auto modifiers = item.copyAttribute(AX::MenuItemCmdModifiers);
                const auto keyText = key.hasValue() ? key.value->toString() : std::nullopt;
                const auto roleText = role.hasValue() ? role.value->toString() : std::nullopt;
                const auto modifierValue = modifiers.hasValue() ? modifiers.value->toNumber() : std::nullopt;
                // Command alone: no Shift, Option or Control.
                if (keyText && keyText->toLower() == QStringLiteral("v") && roleText == AX::MenuItemRole
                    && modifierValue && static_cast<int64_t>(*modifierValue) == 0)
                    found.append(item);
            }
        }
    }
    if (found.size() != 1)
        return std::nullopt;
    const auto enabled = found.first().copyAttribute(AX::Enabled);
    if (!enabled.hasValue() || enabled.value->toBool() != true)
        return std::nullopt;
    return found.first();
}

bool SystemInlineReplacementHost::usesZingIME()
{
    const auto source = platform_->inputSources().currentKeyboardInputSource();
    return source && zingIMEInputSources().contains(source->identifier);
}

bool SystemInlineReplacementHost::postChord(const KeyChord& chord)
{
    EventPoster& poster = platform_->eventPoster();
    const auto source = poster.createSource(EventSourceStateID::Private);
    if (!source)
        return false;
    const auto events = chord.events(poster, source, OwnEventMarker::synthesized);
    if (!events)
        return false;
    return poster.postAll(EventTapLocation::HID, *events);
}

} // namespace pictokey
