// Library insertion: an item chosen in the library window or the permission
// guide goes to the caret of the application that was in front before.
#include "App/Shell/AppDelegate.h"

#include "Foundation/MainQueue.h"
#include "Platform/InputSources.h"
#include "Platform/Platform.h"

namespace pictokey {

std::optional<QString> AppDelegate::expectedTextAfterInsertion(const QString& text, const AXElement& element)
{
    const auto value = element.copyAttribute(AX::Value);
    const auto selection = element.copyAttribute(AX::SelectedTextRange);
    if (!value.hasValue() || !selection.hasValue())
        return std::nullopt;
    auto current = value.value->toString();
    const auto range = selection.value->toRange();
    if (!current || !range || !range->isWellFormed() || range->end() > current->size())
        return std::nullopt;
    return current->replace(qsizetype(range->location), qsizetype(range->length), text);
}

void AppDelegate::insert(const EmojiItem& item, int32_t pid, std::function<void(bool)> completion)
{
    if (!completion)
        completion = [](bool) {};
    panelController_->close();
    std::optional<AXElement> target = std::move(insertionTarget_);
    insertionTarget_.reset();
    if (pid == 0)
        return;
    // A target left by an earlier opening for another application is not this destination's:
    // writing it would change the wrong field and then verify against that same field.
    if (target) {
        const auto owner = target->pid();
        if (owner.error != AXError::Success || owner.pid != pid)
            target.reset();
    }
    // A password field: nothing of it is read, nothing written or typed into it.
    if (target && isSecureField(*target)) {
        platform_->workspace().activate(pid, true);
        completion(false);
        return;
    }
    const std::optional<QString> expected = target ? expectedTextAfterInsertion(item.value, *target) : std::nullopt;
    const bool written =
        target && target->setAttribute(AX::SelectedText, AXValue::string(item.value)) == AXError::Success;
    platform_->workspace().activate(pid, true);

    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto verify = [weak, target, expected, completion] {
        auto self = weak.lock();
        if (!self)
            return;
        self->mainQueue_.postAfter(libraryVerificationDelay, [target, expected, completion] {
            if (!target || !expected) {
                completion(false);
                return;
            }
            const auto value = target->copyAttribute(AX::Value);
            completion(value.hasValue() && value.value->toString() == expected);
        });
    };
    if (written) {
        verify();
        return;
    }
    const QString value = item.value;
    mainQueue_.postAfter(libraryTypingDelay, [weak, pid, value, verify, completion] {
        auto self = weak.lock();
        if (!self)
            return;
        // The value is typed into whatever has the keyboard now: never into a password field.
        if (self->platform_->inputSources().isSecureEventInputEnabled()) {
            completion(false);
            return;
        }
        EventPoster& poster = self->platform_->eventPoster();
        const auto source = poster.createSource(EventSourceStateID::HIDSystem);
        auto down = source ? poster.createKeyboardEvent(source, 0, true) : std::nullopt;
        auto up = source ? poster.createKeyboardEvent(source, 0, false) : std::nullopt;
        if (!down || !up) {
            completion(false);
            return;
        }
        // Typed as the user would: these two events carry no own-event marker.
        down->keyboardSetUnicodeString(value);
        up->keyboardSetUnicodeString(value);
        poster.postToPid(pid, *down);
        poster.postToPid(pid, *up);
        verify();
    });
}

} // namespace pictokey
