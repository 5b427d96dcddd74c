// The inline road's keys: the probing cycle a trigger key starts, the
// refresh after an ordinary key, the swallowed navigation keys, and the
// commit of a chosen candidate.
#include "App/Shell/AppDelegate.h"

#include "Data/AppPreferences.h"
#include "Data/LibraryStore.h"
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"
#include "Foundation/StepTimes.h"
#include "Platform/Platform.h"

#include <QScopedValueRollback>

#include <mutex>

namespace pictokey {

namespace {

const QString tokenChanged = QStringLiteral("token-changed");

bool isReturnKey(int64_t keyCode)
{
    return keyCode == KeyCode::Return || keyCode == KeyCode::KeypadEnter;
}

} // namespace

void AppDelegate::handleKeyDown(const KeyboardMonitor::KeyInput& input)
{
    handleKeyDown(input, unansweredKeyLooks, typedKeyLooks);
}

void AppDelegate::handleKeyDown(const KeyboardMonitor::KeyInput& input, int unansweredLooksLeft, int typedKeyLooksLeft,
                                const std::optional<InlineSession>& takenUnder)
{
    using Action = KeyboardMonitor::Action;
    const int64_t handledAt = clock_.uptimeNanoseconds();
    // A commit by Return, from the key's arrival until the flow waits for the selection to settle.
    std::optional<StepTimes> commitTimes;
    if (input.action == Action::Enter) {
        commitTimes.emplace(clock_, QStringLiteral("commit"), int64_t(input.receivedAt * 1e9));
        commitTimes->stepEndedAt("delivery", handledAt);
    }
    // The re-validation and the commit read the same field: the destination answers each value once.
    const AXReadPass pass(platform_->accessibility());
    // A swallowed key went through the program's grab: no search for the focus on its way.
    const AXKeyboardHeld held(platform_->accessibility(), input.action != Action::Observe);
    const bool isEnter = input.action == Action::Enter;
    // A key taken across a typed key was meant for the panel as the user saw it: when there is no
    // such session any more, the application gets it as if there had been no panel. The keys typed
    // behind it were kept until now: they follow it, whatever it did.
    const auto letGo = [&] {
        if (input.keptAcrossKeys)
            keyboardMonitor_->handBack(input);
        if (isEnter)
            clearReturnHold();
        else if (input.keptAcrossKeys)
            keyboardMonitor_->releaseKeyHold();
    };
    const auto releaseKeptBehind = [&] {
        if (input.keptAcrossKeys)
            keyboardMonitor_->releaseKeyHold();
    };
    const auto front = platform_->workspace().frontmostApplication();
    const auto target = platform_->workspace().runningApplication(input.pid);
    if (!front || front->pid != input.pid || (target && preferences_.isAppExcluded(target->bundleIdentifier))) {
        dismissInline(true);
        return letGo();
    }

    if (!inlineSession_) {
        if (input.isTrigger) {
            scheduleInitialInlineRefresh(input.pid, std::nullopt, std::nullopt);
        } else if (initialInlineTrigger_.currentPID == input.pid) {
            const bool commitsFullWidth = isReturnKey(input.keyCode) && preferences_.triggers().allowsFullWidth
                && initialInlineTrigger_.commitDeadline && *initialInlineTrigger_.commitDeadline >= input.receivedAt
                && initialInlineElement_;
            if (commitsFullWidth) {
                const AXElement element = *initialInlineElement_;
                dismissInline(true);
                scheduleInitialInlineRefresh(
                    input.pid,
                    InitialInlineTrigger::FullWidthCommit{TriggerSet::fullWidth(preferences_.triggers().half),
                                                          std::nullopt, QString()},
                    element);
            } else if (isReturnKey(input.keyCode) || input.keyCode == KeyCode::Escape) {
                dismissInline(true);
            } else {
                // The tap consumed the previous lease with this key.
                writeTriggerLease(input.pid);
            }
        }
        return letGo();
    }

    if (inlineSession_->pid != input.pid) {
        dismissInline(true);
        return letGo();
    }

    if (input.action != Action::Observe) {
        const int64_t revision = monitorRevision();
        // A taken key the session does not use is logged with why: otherwise it would vanish unseen.
        const auto refused = [&](const QString& reason) {
            sessionLog().write(
                QStringLiteral("taken-key-refused"),
                {{QStringLiteral("action"), toString(input.action)},
                 {QStringLiteral("reason"), reason},
                 {QStringLiteral("across"), input.keptAcrossKeys ? QStringLiteral("1") : QStringLiteral("0")}});
        };
        if (revision != input.revision) {
            refused(QStringLiteral("out-of-date"));
            return letGo();
        }
        const InlineSession before = takenUnder ? *takenUnder : *inlineSession_;
        StepTimes::mark("checks");
        const QScopedValueRollback heldKey(revalidatingHeldKey_, true);
        refreshInlineSession(input.pid, false, revision - 1, false, std::nullopt);
        // A destination that does not answer (a browser building its accessible tree on first use) is
        // asked again a little later, the key still held, rather than judged on nothing read.
        const auto lookAgain = [&] {
            if (!lastPassUnanswered_ || !inlineSession_ || inlineSession_->id != before.id || unansweredLooksLeft <= 0)
                return false;
            sessionLog().write(QStringLiteral("taken-key-unanswered"),
                               {{QStringLiteral("action"), toString(input.action)},
                                {QStringLiteral("looksLeft"), QString::number(unansweredLooksLeft - 1)}});
            const std::weak_ptr<AppDelegate> weak = weak_from_this();
            mainQueue_.postAfter(unansweredKeyDelay, [weak, input, unansweredLooksLeft, typedKeyLooksLeft, before] {
                auto self = weak.lock();
                if (!self)
                    return;
                // The session ended meanwhile (its destination stayed silent): the key goes on as if
                // there had been no panel.
                if (!self->inlineSession_ || self->inlineSession_->id != before.id) {
                    sessionLog().write(QStringLiteral("taken-key-refused"),
                                       {{QStringLiteral("action"), toString(input.action)},
                                        {QStringLiteral("reason"), QStringLiteral("session-ended-unanswered")}});
                    if (input.action != Action::Escape || input.keptAcrossKeys)
                        self->keyboardMonitor_->handBack(input);
                    if (input.action == Action::Enter)
                        self->clearReturnHold();
                    else
                        self->keyboardMonitor_->releaseKeyHold();
                    return;
                }
                self->handleKeyDown(input, unansweredLooksLeft - 1, typedKeyLooksLeft, before);
            });
            return true;
        };
        if (lookAgain())
            return;
        // The same token, or, for a key pressed right after letters the last pass had not seen yet, the
        // token as they grew it: the key was meant for that panel.
        const bool sameToken = inlineSession_ && inlineSession_->id == before.id
            && inlineSession_->query == before.query && inlineSession_->replacementRange == before.replacementRange;
        const bool holds = inlineSession_ && monitorRevision() == revision
            && inlineSession_->compositionState == CompositionState::Clear
            && (sameToken
                || (input.keptAcrossKeys ? continuesAfterTypedKey(before, *inlineSession_)
                                         : grewByTypedLetters(before, *inlineSession_)));
        // Taken across typed keys, the key finds the token as it was: the field has not shown those keys
        // yet (Chromium's accessible tree lags its page). It is looked at again a moment later, still held,
        // so that it acts on the query as typed rather than on the one before.
        if (holds && sameToken && input.keptAcrossKeys && input.action != Action::Escape && typedKeyLooksLeft > 0) {
            sessionLog().write(QStringLiteral("taken-key-awaits-typed"),
                               {{QStringLiteral("action"), toString(input.action)},
                                {QStringLiteral("looksLeft"), QString::number(typedKeyLooksLeft - 1)}});
            {
                std::lock_guard lock(keyboardMonitor_->lock());
                keyboardMonitor_->holdKeysWhileLocked(input.pid, uptime() + KeyboardMonitor::keyTakenAcrossWait, true);
            }
            const std::weak_ptr<AppDelegate> weak = weak_from_this();
            mainQueue_.postAfter(unansweredKeyDelay, [weak, input, unansweredLooksLeft, typedKeyLooksLeft, before] {
                if (auto self = weak.lock())
                    self->handleKeyDown(input, unansweredLooksLeft, typedKeyLooksLeft - 1, before);
            });
            return;
        }
        // A key the session cannot take any more goes to the application, as if there had been no
        // panel: swallowed for nothing, it would vanish. Escape only closed the panel.
        const auto giveUp = [&] {
            dismissInline(true);
            // A key taken across typed keys goes back with them in letGo.
            if (input.action != Action::Escape && !input.keptAcrossKeys)
                keyboardMonitor_->handBack(input);
            letGo();
        };
        if (!holds) {
            refused(!inlineSession_                     ? QStringLiteral("session-ended")
                        : monitorRevision() != revision ? QStringLiteral("revision-moved")
                        : inlineSession_->compositionState != CompositionState::Clear
                        ? QStringLiteral("composing")
                        : QStringLiteral("session-changed"));
            return giveUp();
        }
        switch (input.action) {
        case Action::Down:
            moveInlineSelection(1);
            releaseKeptBehind();
            break;
        case Action::Up:
            moveInlineSelection(-1);
            releaseKeptBehind();
            break;
        case Action::Escape:
            dismissInline(true);
            releaseKeptBehind();
            break;
        case Action::Enter: {
            // The candidate highlighted when the key was pressed; after typed keys, the one the
            // changed query highlights now.
            const InlineSession chosen = sameToken ? before : *inlineSession_;
            const bool inRange = chosen.selectedIndex >= 0 && chosen.selectedIndex < chosen.matches.items.size();
            if (!sameToken && !inRange) {
                refused(QStringLiteral("no-row"));
                return giveUp();
            }
            // A replacement that starts keeps the keys typed behind the Return until its value is in.
            if (!inRange) {
                refused(QStringLiteral("no-row"));
                letGo();
            } else if (!replaceInline(chosen.matches.items.at(chosen.selectedIndex), chosen, revision, input)) {
                if (lookAgain())
                    return;
                refused(QStringLiteral("replacement-refused"));
                return giveUp();
            }
            break;
        }
        case Action::Observe: break;
        }
        return;
    }

    const InlineSession& session = *inlineSession_;
    // A Return that reached the application under a shown panel: the lease did not take it.
    if (isReturnKey(input.keyCode))
        sessionLog().write(
            QStringLiteral("return-not-taken"),
            {{QStringLiteral("fresh"), input.sessionWasFresh ? QStringLiteral("1") : QStringLiteral("0")},
             {QStringLiteral("leaseAgeMs"), QString::number(qRound((input.receivedAt - session.leaseFrom) * 1000))}});
    if (isReturnKey(input.keyCode) && session.isTriggerOnly()) {
        const InitialInlineTrigger::FullWidthCommit commit{session.trigger, session.replacementRange.location,
                                                           session.query};
        const AXElement element = session.element;
        dismissInline(true);
        scheduleInitialInlineRefresh(input.pid, commit, element);
        return;
    }
    if (isReturnKey(input.keyCode) && input.sessionWasFresh && session.compositionState == CompositionState::Marked
        && keyboardMonitor_->mayCommitObservedComposition(input.revision) && session.selectedIndex >= 0
        && session.selectedIndex < session.matches.items.size()) {
        scheduleCompositionCommitCheck(input, session, session.matches.items.at(session.selectedIndex));
        return;
    }
    if (isReturnKey(input.keyCode) || input.keyCode == KeyCode::Escape) {
        dismissInline(true);
        return;
    }
    scheduleInlineRefresh(input.pid, session.id, KeyTimes{int64_t(input.receivedAt * 1e9), handledAt});
}

bool AppDelegate::continuesAfterTypedKey(const InlineSession& before, const InlineSession& after) const
{
    // The same token in the same field, grown or shrunk by the keys typed since.
    return after.pid == before.pid && FieldPlace::isSameField(before.element, before.place, after.element)
        && after.trigger == before.trigger && after.replacementRange.location == before.replacementRange.location;
}

bool AppDelegate::grewByTypedLetters(const InlineSession& before, const InlineSession& after) const
{
    return continuesAfterTypedKey(before, after) && after.query.size() > before.query.size()
        && after.query.startsWith(before.query);
}

void AppDelegate::scheduleInitialInlineRefresh(int32_t pid,
                                               const std::optional<InitialInlineTrigger::FullWidthCommit>& afterCommit,
                                               const std::optional<AXElement>& keepingFocus)
{
    initialInlineElement_ = keepingFocus ? keepingFocus : focusedElement(pid);
    initialInlinePlace_ = initialInlineElement_ ? FieldPlace::of(*initialInlineElement_) : std::nullopt;
    std::optional<double> deadline;
    const QUuid cycle = QUuid::createUuid();
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    if (!afterCommit && initialInlineElement_ && preferences_.triggers().allowsFullWidth) {
        deadline = uptime() + fullWidthCommitWindow;
        mainQueue_.postAfter(fullWidthCommitWindow, [weak, cycle, pid] {
            auto self = weak.lock();
            if (self && self->initialInlineTrigger_.isCurrent(cycle, pid))
                self->dismissInline(true);
        });
    }
    initialInlineTrigger_ = InitialInlineTrigger{cycle, pid, deadline};
    writeTriggerLease(pid);
    for (int index = 0; index < int(InitialInlineTrigger::delays.size()); ++index) {
        mainQueue_.postAfter(InitialInlineTrigger::delays[size_t(index)], [weak, cycle, pid, index, afterCommit] {
            if (auto self = weak.lock())
                self->runInitialAttempt(cycle, pid, index, afterCommit);
        });
    }
}

void AppDelegate::runInitialAttempt(const QUuid& cycle, int32_t pid, int index,
                                    const std::optional<InitialInlineTrigger::FullWidthCommit>& afterCommit)
{
    if (!initialInlineTrigger_.isCurrent(cycle, pid))
        return;
    const StepTimes times(clock_, QStringLiteral("trigger-pass"));
    // The secure-input check and the pass read the same focus.
    const AXReadPass pass(platform_->accessibility());
    if (!isFrontmost(pid) || platform_->inputSources().isSecureEventInputEnabled()) {
        dismissInline(true);
        return;
    }
    if (refreshInlineSession(pid, true, std::nullopt, false, afterCommit)) {
        initialInlineTrigger_ = InitialInlineTrigger();
        initialInlineElement_.reset();
        initialInlinePlace_.reset();
        return;
    }
    const int lastIndex = int(InitialInlineTrigger::delays.size()) - 1;
    // A destination that did not answer is asked again while the trigger stands: a browser building its
    // accessible tree on first use answers a moment later.
    if (index >= lastIndex && lastPassUnanswered_ && index < lastIndex + unansweredTriggerLooks
        && initialInlineTrigger_.isCurrent(cycle, pid)) {
        writeTriggerLease(pid);
        const std::weak_ptr<AppDelegate> weak = weak_from_this();
        mainQueue_.postAfter(unansweredTriggerDelay, [weak, cycle, pid, index, afterCommit] {
            if (auto self = weak.lock())
                self->runInitialAttempt(cycle, pid, index + 1, afterCommit);
        });
        return;
    }
    if (index >= lastIndex) {
        if (initialInlineTrigger_.currentPID == pid) {
            const auto deadline = initialInlineTrigger_.commitDeadline;
            dismissInline(!deadline || *deadline < uptime());
        } else {
            dismissInline(true);
        }
        return;
    }
    if (initialInlineTrigger_.isCurrent(cycle, pid))
        writeTriggerLease(pid);
}

void AppDelegate::scheduleInlineRefresh(int32_t pid, const QUuid& sessionID, std::optional<KeyTimes> key)
{
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    const int64_t scheduledAt = clock_.uptimeNanoseconds();
    mainQueue_.postAfter(observedKeyRefreshDelay, [weak, pid, sessionID, key, scheduledAt] {
        auto self = weak.lock();
        if (!self || !self->inlineSession_ || self->inlineSession_->id != sessionID)
            return;
        // From the key's arrival on the tap thread to the panel.
        StepTimes times(self->clock_, QStringLiteral("key-pass"), key ? std::optional(key->receivedAt) : std::nullopt);
        if (key) {
            times.stepEndedAt("delivery", key->handledAt);
            times.stepEndedAt("handling", scheduledAt);
        }
        StepTimes::mark("wait");
        self->refreshInlineSession(pid, false, std::nullopt, false, std::nullopt);
    });
}

void AppDelegate::scheduleCompositionCommitCheck(const KeyboardMonitor::KeyInput& input, const InlineSession& captured,
                                                 const EmojiItem& item)
{
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    mainQueue_.postAfter(compositionCommitDelay, [weak, input, captured, item] {
        auto self = weak.lock();
        if (!self || !self->keyboardMonitor_->mayCommitObservedComposition(input.revision))
            return;
        const AXReadPass pass(self->platform_->accessibility());
        const AXKeyboardHeld held(self->platform_->accessibility(), true); // a commit's path: no search
        if (!self->inlineSession_ || self->inlineSession_->id != captured.id || !self->isFrontmost(input.pid))
            return;
        const auto focused = self->focusedElement(input.pid);
        if (!focused || *focused != captured.element || self->compositionState(*focused) != CompositionState::Clear)
            return;
        const auto token = self->inlineToken(*focused);
        if (!token || token->query != captured.query || token->trigger != captured.trigger
            || token->range != captured.replacementRange)
            return;
        // A copy: the commit ends the session it is given.
        const InlineSession session = *self->inlineSession_;
        self->replaceInline(item, session, input.revision);
    });
}

// --- Commit -----------------------------------------------------------------------------------

void AppDelegate::chooseInline(const EmojiItem& item)
{
    if (!inlineSession_)
        return;
    // Copies: the commit ends the session (and hides the panel whose row gave the item) before it
    // reads them for the replacement.
    const InlineSession session = *inlineSession_;
    const EmojiItem chosen = item;
    replaceInline(chosen, session, std::nullopt);
}

bool AppDelegate::prefersDirectInlineReplacement(const AXElement& element, int32_t pid)
{
    const bool markedRangeReported = element.copyAttribute(AX::MarkedRange).hasValue()
        || element.copyAttribute(AX::MarkedTextMarkerRange).hasValue();
    const auto source = platform_->inputSources().currentKeyboardInputSource();
    const bool isKeyboardLayout = source && source->isKeyboardLayout();
    std::optional<QString> bundleIdentifier;
    if (const auto application = platform_->workspace().runningApplication(pid))
        bundleIdentifier = application->bundleIdentifier;
    return InlineReplacementPolicy::prefersSelectedTextReplacement(markedRangeReported, isKeyboardLayout,
                                                                   bundleIdentifier);
}

bool AppDelegate::replaceInline(const EmojiItem& item, const InlineSession& session,
                                std::optional<int64_t> expectedRevision,
                                const std::optional<KeyboardMonitor::KeyInput>& key)
{
    const AXReadPass pass(platform_->accessibility());
    // The commit's path: the Return came through the grab (or a click on the panel), and the
    // focus is where it was; a search of the window would delay the value.
    const AXKeyboardHeld held(platform_->accessibility(), true);
    std::optional<AXElement> focused;
    // A password field has the focus now: nothing of it is read or written.
    const auto secure = [&] {
        if (!focused || !isSecureField(*focused))
            return false;
        dismissInline(true);
        return true;
    };
    if (expectedRevision) {
        if (monitorRevision() != *expectedRevision || !inlineSession_ || inlineSession_->id != session.id)
            return false;
        AXError focusRead = AXError::Success;
        focused = focusedElement(session.pid, &focusRead);
        // A Return that came through the grab: the field is where the session saw it (see the pass).
        if (!focused && revalidatingHeldKey_ && focusRead != AXError::CannotComplete)
            focused = heldSessionField(session);
        // A read the destination did not answer decides nothing: the caller may ask again.
        lastPassUnanswered_ = !focused && focusRead == AXError::CannotComplete;
        if (!focused || !FieldPlace::isSameField(session.element, session.place, *focused) || secure())
            return false;
        AXError tokenRead = AXError::Success;
        const auto token = inlineToken(*focused, &tokenRead);
        lastPassUnanswered_ = !token && isUnansweredTokenRead(tokenRead);
        if (!token || token->query != session.query || token->trigger != session.trigger
            || token->range != session.replacementRange)
            return false;
    } else {
        focused = focusedElement(session.pid);
        if (secure())
            return false;
    }
    StepTimes::mark("revalidated");
    // The focus just read is the current one: a second read would be one more wait on the destination.
    if (!canSuggest(session.pid, focused ? *focused : AXElement())) {
        dismissInline(true);
        return false;
    }
    if (expectedRevision && monitorRevision() != *expectedRevision)
        return false;
    const bool prefersDirect = focused && prefersDirectInlineReplacement(*focused, session.pid);
    StepTimes::mark("commit-checks");
    dismissInline(true);
    const int64_t replacementRevision = monitorRevision();
    {
        std::lock_guard lock(keyboardMonitor_->lock());
        keyboardMonitor_->setReturnHoldWhileLocked(
            KeyboardMonitor::ReturnHold{session.pid, uptime() + commitReturnHold});
        // Keys typed meanwhile would land on the selected token: they wait, and follow the value.
        keyboardMonitor_->holdKeysWhileLocked(session.pid, uptime() + commitReturnHold);
    }
    // The tap holds the keyboard until the replacement ends, and toolkits report their focus lost
    // meanwhile: until then the destination's focus stays where it was.
    platform_->accessibility().beginKeyboardHeld();
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    const QString id = item.id;
    StepTimes::mark("holds");
    const bool started = inlineTextReplacer_->replace(
        session.trigger + session.query, session.replacementRange, item.value, session.pid, prefersDirect,
        [weak, replacementRevision] {
            auto self = weak.lock();
            return self && self->keyboardMonitor_->isActive() && self->monitorRevision() == replacementRevision;
        },
        [weak, pid = session.pid] {
            auto self = weak.lock();
            return !self || self->keyboardMonitor_->keysHeldFor(pid);
        },
        [weak, id, key](bool success) {
            auto self = weak.lock();
            if (!self)
                return;
            // The field changed before anything was selected (letters it showed late): the Return goes to
            // it as if there had been no panel, ahead of the keys kept since.
            const bool handedBack = !success && key && self->inlineTextReplacer_->lastFailure() == tokenChanged
                && self->keyboardMonitor_->handBack(*key);
            self->clearReturnHold();
            self->platform_->accessibility().endKeyboardHeld();
            if (success) {
                self->library_.record(id, true);
                self->library_.rememberRecent(id);
            } else if (!handedBack) {
                self->platform_->sound().beep();
            }
        },
        // The field this Return was checked in, for a toolkit that reports no focus during the grab.
        expectedRevision && revalidatingHeldKey_ ? focused : std::nullopt);
    StepTimes::mark("read-ahead"); // what the flow reads while the selection settles
    if (started)
        return true;
    clearReturnHold();
    platform_->accessibility().endKeyboardHeld();
    platform_->sound().beep();
    return true;
}

} // namespace pictokey
