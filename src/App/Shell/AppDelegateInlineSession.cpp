// The inline session: validation passes, the lease, the candidate panel,
// the highlight and the end of a session.
#include "App/Shell/AppDelegate.h"
#include "App/Shell/ShortcutStatus.h"

#include "App/Inline/AXFocusedElementResolver.h"
#include "App/Inline/AXRangeText.h"
#include "App/Inline/BrowserContextResolver.h"
#include "App/Inline/CaretLocator.h"
#include "App/Inline/EmbeddedCaret.h"
#include "App/Inline/InlinePanelPlacement.h"
#include "App/Inline/ObsidianCompositionProbe.h"
#include "App/Inline/PageAccessibility.h"
#include "App/Inline/SecureField.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"
#include "Foundation/StepTimes.h"
#include "Platform/Platform.h"
#include "Platform/TerminalApplications.h"

#include <algorithm>
#include <mutex>

namespace pictokey {

namespace {

QString sessionKey(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

bool AppDelegate::InlineSession::isTriggerOnly() const
{
    const bool fullWidth = !trigger.isEmpty() && trigger.at(0).unicode() >= 0xFF01;
    return fullWidth && (query.isEmpty() || matches.items.isEmpty());
}

bool AppDelegate::InlineSession::canNavigate() const
{
    return !isTriggerOnly() && compositionState == CompositionState::Clear;
}

// --- Leases -------------------------------------------------------------------------------

void AppDelegate::writeTriggerLease(int32_t pid)
{
    std::lock_guard lock(keyboardMonitor_->lock());
    keyboardMonitor_->setReturnHoldWhileLocked(std::nullopt);
    keyboardMonitor_->setPanelKeysWhileLocked(std::nullopt);
    keyboardMonitor_->setSnapshotWhileLocked(KeyboardMonitor::Snapshot{pid, uptime() + leaseDuration, false, false});
}

void AppDelegate::clearLease()
{
    std::lock_guard lock(keyboardMonitor_->lock());
    keyboardMonitor_->setSnapshotWhileLocked(std::nullopt);
}

void AppDelegate::clearReturnHold()
{
    // The keys kept behind the Return go to the application first, in order.
    keyboardMonitor_->releaseKeyHold();
    std::lock_guard lock(keyboardMonitor_->lock());
    keyboardMonitor_->setReturnHoldWhileLocked(std::nullopt);
}

int64_t AppDelegate::monitorRevision() const
{
    std::lock_guard lock(keyboardMonitor_->lock());
    return keyboardMonitor_->revisionWhileLocked();
}

bool AppDelegate::programHoldsKeyboard() const
{
    const SwallowableKeys keys = keyboardMonitor_->status().tapKeys;
    return keys.allKeys || !keys.keys.isEmpty();
}

void AppDelegate::publishInlineSnapshot(std::optional<double> unconfirmedFrom)
{
    if (!inlineSession_)
        return;
    const InlineSession& session = *inlineSession_;
    const bool canNavigate = session.canNavigate();
    const bool canEnter =
        canNavigate && session.selectedIndex >= 0 && session.selectedIndex < session.matches.items.size();
    std::lock_guard lock(keyboardMonitor_->lock());
    if (!unconfirmedFrom)
        keyboardMonitor_->setReturnHoldWhileLocked(std::nullopt);
    // The lease runs from the end of the confirming pass, not from now.
    const double from = unconfirmedFrom.value_or(session.leaseFrom);
    const KeyboardMonitor::Snapshot lease{session.pid, from + leaseDuration, canNavigate, canEnter};
    keyboardMonitor_->setSnapshotWhileLocked(lease);
    // The shown panel keeps its keys across the letters typed before the next pass.
    keyboardMonitor_->setPanelKeysWhileLocked(canNavigate || canEnter ? std::optional(lease) : std::nullopt);
}

// --- Reads of the destination -----------------------------------------------------------

bool AppDelegate::isFrontmost(int32_t pid) const
{
    const auto front = platform_->workspace().frontmostApplication();
    return front && front->pid == pid;
}

std::optional<AXElement> AppDelegate::heldSessionField(const InlineSession& session)
{
    auto field = FieldPlace::current(session.element, session.place);
    if (field)
        field->setMessagingTimeout(messagingTimeout);
    return field;
}

std::optional<AXElement> AppDelegate::focusedElement(int32_t pid, AXError* readError)
{
    if (readError)
        *readError = AXError::Success;
    if (pid == 0)
        return std::nullopt;
    const auto application = platform_->workspace().runningApplication(pid);
    if (application && application->bundleIdentifier == lineBundleIdentifier)
        return AXFocusedElementResolver::focusedElement(pid, *platform_);
    const AXElement app = platform_->accessibility().application(pid);
    app.setMessagingTimeout(messagingTimeout);
    const auto read = app.copyAttribute(AX::FocusedUIElement);
    if (readError)
        *readError = read.error;
    if (!read.hasValue()) {
        return std::nullopt;
    }
    auto element = read.value->toElement();
    if (!element || element->isNull())
        return std::nullopt;
    element->setMessagingTimeout(messagingTimeout);
    // A time-out on the way to the paragraph that holds the caret is a focus that could not be read.
    return EmbeddedCaret::holder(*element, messagingTimeout, readError);
}

bool AppDelegate::canSuggest(int32_t pid, const AXElement& focused, bool* unanswered)
{
    if (unanswered)
        *unanswered = false;
    const auto application = platform_->workspace().runningApplication(pid);
    if (!application || application->bundleIdentifier.isEmpty())
        return false;
    const QString& bundleID = application->bundleIdentifier;
    if (preferences_.isAppExcluded(bundleID))
        return false;
    if (!preferences_.hasWebsiteRules() || !BrowserContextResolver::isBrowser(bundleID))
        return true;
    const bool permitted = browserContext_->permitsSuggestion(
        pid, focused, bundleID, [this](const QString& host) { return preferences_.isHostExcluded(host); });
    if (unanswered)
        *unanswered = !permitted && browserContext_->lastLookupUnanswered();
    return permitted;
}

void AppDelegate::noteFrameOnlyApplication(int32_t pid)
{
    if (frameOnlyApplications_.contains(pid))
        return;
    const AXElement app = platform_->accessibility().application(pid);
    app.setMessagingTimeout(messagingTimeout);
    if (!PageAccessibility::showsOnlyItsFrame(app))
        return;
    frameOnlyApplications_.insert(pid);
    // Website rules cannot be honoured on a page whose address cannot be read: then the
    // fallback road stays away as well.
    sessionLog().write(
        QStringLiteral("page-not-accessible"),
        {{QStringLiteral("toolkit"), PageAccessibility::chromiumToolkit},
         {QStringLiteral("fallback"), canSuggest(pid, AXElement()) ? QStringLiteral("1") : QStringLiteral("0")}});
    // A browser gets nothing from either road while websites are listed: the user is told once, where they
    // look (the terminal's status lines and the setup guide's accessibility step), and nothing takes the focus.
    const auto application = platform_->workspace().runningApplication(pid);
    if (application && BrowserContextResolver::isBrowser(application->bundleIdentifier)) {
        shortcutStatus_->noteBrowserHint(BrowserAccessibilityHint::forBrowser(
            application->bundleIdentifier, application->localizedName, application->executablePath));
    }
}

bool AppDelegate::isSecureField(const AXElement& element) const
{
    return SecureField::isSecure(element, platform_->inputSources());
}

AppDelegate::CompositionState AppDelegate::compositionState(const AXElement& element)
{
    const auto native = element.copyAttribute(AX::MarkedRange);
    if (native.hasValue()) {
        if (const auto range = native.value->toRange())
            return range->length > 0 && range->location >= 0 ? CompositionState::Marked : CompositionState::Clear;
        if (const auto range = native.value->toRangeObject())
            return range->length > 0 && range->location != notFoundLocation ? CompositionState::Marked
                                                                            : CompositionState::Clear;
        return CompositionState::Unknown;
    }
    const auto web = element.copyAttribute(AX::MarkedTextMarkerRange);
    if (web.hasValue())
        return CompositionState::Marked;
    InputSources& sources = platform_->inputSources();
    const auto source = sources.currentKeyboardInputSource();
    bool isKeyboardLayout = source && source->isKeyboardLayout();
    // An input method that says its input context is not active types directly: nothing can be composing.
    if (!isKeyboardLayout && sources.isInputMethodActive() == false)
        isKeyboardLayout = true;
    return KeyboardMonitor::missingCompositionIsClear(native.error, web.error, isKeyboardLayout)
        ? CompositionState::Clear
        : CompositionState::Unknown;
}

std::optional<AppDelegate::FieldToken> AppDelegate::inlineToken(const AXElement& element, AXError* readError)
{
    const auto selection = element.copyAttribute(AX::SelectedTextRange);
    if (readError)
        *readError = selection.hasValue() ? AXError::Success : selection.error;
    if (!selection.hasValue())
        return std::nullopt;
    const auto range = selection.value->toRange();
    if (!range || range->length != 0 || range->location < 0)
        return std::nullopt;
    const int64_t caret = range->location;
    const int64_t start = std::max<int64_t>(0, caret - InlineToken::searchWindow);
    const TextRange window{start, caret - start};
    const auto text = AXRangeText::string(element, window, readError);
    if (!text)
        return std::nullopt;
    const auto token = AXRangeText::token(*text, window, preferences_.triggers());
    if (!token)
        return std::nullopt;
    return FieldToken{token->query, token->trigger, TextRange{token->range.location, token->range.length}};
}

QStringList AppDelegate::triggerForms() const
{
    const TriggerSet triggers = preferences_.triggers();
    QStringList forms{triggers.half};
    if (triggers.allowsFullWidth)
        forms.append(TriggerSet::fullWidth(triggers.half));
    return forms;
}

bool AppDelegate::isUnansweredTokenRead(AXError error) const
{
    // Firefox answers so while its page takes the focus back from the program's grab.
    return error == AXError::CannotComplete || (revalidatingHeldKey_ && error == AXError::AttributeUnsupported);
}

const Log& AppDelegate::sessionLog()
{
    static const Log log(QStringLiteral("inline-session"));
    return log;
}

// --- The pass -----------------------------------------------------------------------------

bool AppDelegate::refreshInlineSession(int32_t pid, bool preserveInitialTrigger,
                                       std::optional<int64_t> compositionRevision, bool keepsLease,
                                       const std::optional<InitialInlineTrigger::FullWidthCommit>& afterCommit)
{
    // Why a pass ended the session, for the log: never what the field holds.
    const auto drop = [&](const char* reason, QList<Log::Field> detail = {}) {
        if (inlineSession_) {
            detail.prepend({QStringLiteral("reason"), QString::fromLatin1(reason)});
            sessionLog().write(QStringLiteral("session-dropped"), detail);
        }
        dismissInline(!preserveInitialTrigger);
        return false;
    };
    lastPassUnanswered_ = false;
    if (!keepsLease)
        clearLease();
    // Each value of the field is asked of the destination once in a pass.
    const AXReadPass pass(platform_->accessibility());
    const AXKeyboardHeld held(platform_->accessibility(), programHoldsKeyboard());
    const double passStart = uptime();
    // The budget is measured in whole nanoseconds, so that exactly 0.4 s counts as too slow.
    const int64_t passStartNanoseconds = clock_.uptimeNanoseconds();

    StepTimes::mark("pass-setup");
    const auto front = platform_->workspace().frontmostApplication();
    StepTimes::mark("frontmost");
    if (!front || front->pid != pid)
        return drop("not-frontmost");
    // The re-validation of a key the program swallowed: the key never reached the application, so the
    // field stands where the session saw it, though toolkits report no focus while another client holds
    // the keyboard.
    const std::optional<InlineSession> heldSession =
        revalidatingHeldKey_ && inlineSession_ && inlineSession_->pid == pid ? inlineSession_ : std::nullopt;
    // A destination that did not answer a read in time (a browser building its accessible tree on first
    // use) could not be judged: its session stays a moment and a later pass or the taken key's next look
    // reads it again. Its keys stay leased meanwhile: a key taken then is checked again before it is used
    // and goes back to the application when it cannot be, where one let through would be a stray line
    // break. Without a session, the pass ends as it would have.
    const auto unanswered = [&](const char* reason) {
        lastPassUnanswered_ = true;
        const bool keeps = inlineSession_ && inlineSession_->pid == pid
            && (heldSession || passStart - inlineSession_->validatedAt < unansweredGrace);
        if (keeps && !heldSession)
            publishInlineSnapshot(std::min(passStart, inlineSession_->validatedAt + unansweredGrace));
        sessionLog().write(QStringLiteral("pass-unanswered"),
                           {{QStringLiteral("read"), QString::fromLatin1(reason)},
                            {QStringLiteral("kept"), keeps ? QStringLiteral("1") : QStringLiteral("0")}});
        return keeps ? false : drop(reason);
    };
    AXError focusRead = AXError::Success;
    std::optional<AXElement> focused = focusedElement(pid, &focusRead);
    // An application that does not answer (frozen) ends the session as ever: asking it more would only wait.
    if (heldSession && !focused && focusRead != AXError::CannotComplete) {
        focused = heldSessionField(*heldSession);
        if (focused)
            sessionLog().write(QStringLiteral("held-key-field-kept"));
    }
    StepTimes::mark("focus");
    if (!focused) {
        if (focusRead == AXError::CannotComplete)
            return unanswered("no-focused-element");
        noteFrameOnlyApplication(pid);
        return drop("no-focused-element");
    }
    // A password field: secure input may start only with its focus event, so a key can
    // still arrive; its text is never read.
    if (isSecureField(*focused))
        return drop("secure");
    StepTimes::mark("secure");
    bool hostUnanswered = false;
    if (!canSuggest(pid, *focused, &hostUnanswered))
        return hostUnanswered ? unanswered("excluded") : drop("excluded");
    // A terminal pastes at the shell's cursor and ignores the selection: a replacement
    // would leave the value beside the token.
    if (isTerminalApplication(front->bundleIdentifier))
        return drop("terminal");
    // Control+C and Control+X begin commands there: the editor is left to itself, on both roads.
    if (isPrefixKeyEditor(front->bundleIdentifier))
        return drop("editor");
    StepTimes::mark("exclusions");
    // The focused element's place, read once and only when an element must be recognised by it.
    std::optional<std::optional<FieldPlace>> focusedPlace;
    const auto placeOfFocused = [&] {
        if (!focusedPlace)
            focusedPlace = FieldPlace::of(*focused);
        return *focusedPlace;
    };
    const auto isFocusedField = [&](const AXElement& known, const std::optional<FieldPlace>& knownPlace) {
        return known == *focused || (knownPlace && placeOfFocused() == knownPlace);
    };
    if (preserveInitialTrigger) {
        if (initialInlineElement_ && !isFocusedField(*initialInlineElement_, initialInlinePlace_)) {
            dismissInline(true);
            return false;
        }
        if (!initialInlineElement_ || *initialInlineElement_ != *focused) {
            initialInlineElement_ = *focused;
            initialInlinePlace_ = placeOfFocused();
        }
    }

    AXError caretRead = AXError::Success;
    auto token = inlineToken(*focused, &caretRead);
    // A read that fails for a moment during the grab is asked again while the pass has time; the
    // session's own field answers when the focus found is another element.
    for (int read = 1; heldSession && !token && caretRead != AXError::CannotComplete && read < heldKeyTokenReads
         && clock_.uptimeNanoseconds() - passStartNanoseconds < int64_t(passBudget / 2 * 1e9);
         ++read) {
        platform_->accessibility().forgetReadPass();
        if (!FieldPlace::isSameField(heldSession->element, heldSession->place, *focused)) {
            if (auto field = heldSessionField(*heldSession)) {
                focused = field;
                focusedPlace.reset();
            }
        }
        token = inlineToken(*focused, &caretRead);
        sessionLog().write(QStringLiteral("held-key-token-read-again"),
                           {{QStringLiteral("read"), QString::number(read + 1)},
                            {QStringLiteral("found"), token ? QStringLiteral("1") : QStringLiteral("0")}});
    }
    StepTimes::mark("token");
    if (!token) {
        // A trigger-only session survives an input method hiding its token, briefly.
        if (inlineSession_ && inlineSession_->isTriggerOnly() && inlineSession_->pid == pid
            && isFocusedField(inlineSession_->element, inlineSession_->place)
            && triggerForms().contains(inlineSession_->trigger)
            && passStart - inlineSession_->validatedAt < triggerOnlyGrace) {
            writeTriggerLease(pid);
            return false;
        }
        if (isUnansweredTokenRead(caretRead)
            && (!inlineSession_ || isFocusedField(inlineSession_->element, inlineSession_->place)))
            return unanswered("no-token");
        // The code says whether the field's caret could be read at all (a focus that moved to
        // something without text reads -25205).
        return drop("no-token", {{QStringLiteral("caretRead"), QString::number(toInt(caretRead))}});
    }
    if (afterCommit) {
        if (token->trigger != afterCommit->symbol)
            return false;
        if (afterCommit->location && token->range.location != *afterCommit->location)
            return false;
        if (token->query.isEmpty() || token->query == afterCommit->previousQuery)
            return false;
    }

    const std::optional<InlineSession> previous = inlineSession_;
    const bool reusable = previous && previous->query == token->query;
    const int selectedIndex = reusable && previous->pid == pid ? previous->selectedIndex : 0;
    const EmojiSearchResult matches = reusable ? previous->matches : catalog_.search(token->query, matchLimit);
    StepTimes::mark("search");

    CompositionState state = compositionState(*focused);
    StepTimes::mark("composition");
    if (afterCommit && (matches.items.isEmpty() || state == CompositionState::Marked))
        return false;
    const int64_t elapsed = clock_.uptimeNanoseconds() - passStartNanoseconds;
    if (elapsed >= int64_t(passBudget * 1e9)) {
        sessionLog().write(QStringLiteral("pass-too-slow"),
                           {{QStringLiteral("ms"), QString::number(elapsed / 1000000)}});
        return drop("too-slow");
    }
    if (!isFrontmost(pid))
        return drop("not-frontmost");
    StepTimes::mark("frontmost-again");

    const bool sameField = previous && previous->pid == pid && isFocusedField(previous->element, previous->place);
    const bool sameIdentity = sameField && previous->query == token->query && previous->trigger == token->trigger
        && previous->replacementRange == token->range;
    const QUuid id = sameIdentity ? previous->id : QUuid::createUuid();

    const int64_t revision = compositionRevision ? *compositionRevision : monitorRevision();
    const ObsidianCompositionProbe::Key key{pid, revision, sessionKey(id), token->query};
    double validatedAt = passStart;
    bool needsProbe = false;
    if (state == CompositionState::Unknown && front->bundleIdentifier == ObsidianCompositionProbe::bundleIdentifier) {
        needsProbe = true;
        const auto probed = obsidianCompositionProbe_->state(key);
        const auto age = obsidianCompositionProbe_->age(key);
        if (probed && age) {
            state = *probed == ObsidianCompositionProbe::State::Composing ? CompositionState::Marked
                                                                          : CompositionState::Clear;
            // The sample is as old as it is, not as old as this pass.
            validatedAt = std::min(uptime() - *age, passStart);
            if (compositionRevision && *probed == ObsidianCompositionProbe::State::Clear)
                obsidianCompositionProbe_->cache.promote(key, monitorRevision(), clock_.wallSeconds());
        }
    }

    // A session keeps the place its field had; a new field's is read now.
    const std::optional<FieldPlace> place =
        previous && previous->pid == pid && previous->element == *focused ? previous->place : placeOfFocused();
    inlineSession_ = InlineSession{id,      pid,           *focused, token->query, token->trigger, token->range,
                                   matches, selectedIndex, state,    validatedAt,  place,          validatedAt};
    // The panel's hint follows the lease: a composition that began or ended redraws it.
    if (sameIdentity && previous->canNavigate() != inlineSession_->canNavigate())
        showInlineSession();
    if (!sameIdentity) {
        showInlineSession();
        sessionLog().write(QStringLiteral("session-shown"),
                           {{QStringLiteral("candidates"), QString::number(matches.items.size())}});
    }
    // The pass ends here: its panel is shown, and the keys are the session's from now on.
    inlineSession_->leaseFrom = uptime() - (passStart - validatedAt);
    publishInlineSnapshot();
    StepTimes::mark("lease");
    // Once per shown query, with its lease out: lengths and counts only.
    if (!sameIdentity && !inlineSession_->isTriggerOnly())
        sessionLog().write(QStringLiteral("shown"),
                           {{QStringLiteral("queryLength"), QString::number(token->query.size())},
                            {QStringLiteral("matches"), QString::number(matches.items.size())}});

    if (!inlineRefreshTimer_) {
        const std::weak_ptr<AppDelegate> weak = weak_from_this();
        inlineRefreshTimer_ = mainQueue_.scheduleRepeating(refreshInterval, [weak] {
            auto self = weak.lock();
            if (!self || !self->inlineSession_)
                return;
            const StepTimes times(self->clock_, QStringLiteral("timer-pass"));
            self->refreshInlineSession(self->inlineSession_->pid, false, std::nullopt, true, std::nullopt);
        });
    }

    if (needsProbe && !compositionRevision) {
        const std::weak_ptr<AppDelegate> weak = weak_from_this();
        const AXElement& element = *focused;
        const QString query = token->query;
        const TextRange range = token->range;
        obsidianCompositionProbe_->request(
            key,
            [weak, pid]() -> std::optional<ObsidianCompositionProbe::Key> {
                auto self = weak.lock();
                if (!self || !self->inlineSession_ || !self->isFrontmost(pid))
                    return std::nullopt;
                const InlineSession& session = *self->inlineSession_;
                return ObsidianCompositionProbe::Key{session.pid, self->monitorRevision(), sessionKey(session.id),
                                                     session.query};
            },
            [weak, key, pid, element, query, range] {
                if (auto self = weak.lock())
                    self->probeCompleted(key.sessionID, key.revision, pid, element, query, range);
            });
    }
    return true;
}

void AppDelegate::probeCompleted(const QString& sessionID, int64_t revision, int32_t pid, const AXElement& element,
                                 const QString& query, TextRange range)
{
    if (!inlineSession_ || sessionKey(inlineSession_->id) != sessionID || monitorRevision() != revision)
        return;
    const AXReadPass pass(platform_->accessibility());
    clearLease();
    if (!isFrontmost(pid))
        return;
    const auto focused = focusedElement(pid);
    if (!focused || *focused != element)
        return;
    const auto token = inlineToken(*focused);
    if (!token || token->query != query || token->range != range)
        return;
    refreshInlineSession(pid, false, std::nullopt, false, std::nullopt);
}

// --- The panel ------------------------------------------------------------------------------

void AppDelegate::showInlineSession()
{
    if (!inlineSession_)
        return;
    const InlineSession& session = *inlineSession_;
    if (session.isTriggerOnly()) {
        if (InlinePanel* panel = panelController_->inlinePanel())
            panel->orderOut();
        publishInlineSnapshot();
        return;
    }
    InlinePanel* panel = panelController_->ensureInlinePanel();
    if (!panel) {
        publishInlineSnapshot();
        return;
    }

    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    const QUuid shownID = session.id;
    InlinePanel::Content content;
    content.query = session.query;
    content.selectedIndex = session.selectedIndex;
    content.matches = session.matches;
    content.usesGlobalKeyboard = true;
    content.keyboardNavigates = session.canNavigate();
    content.showsHeader = true;
    content.onChoose = [weak, shownID](const EmojiItem& item) {
        auto self = weak.lock();
        if (self && self->inlineSession_ && self->inlineSession_->id == shownID)
            self->chooseInline(item);
    };
    content.onClose = [weak] {
        if (auto self = weak.lock())
            self->dismissInline(true);
    };
    StepTimes::mark("panel-prepare");
    panel->setContent(content);
    StepTimes::mark("panel-content");

    const Size size{InlinePanel::contentWidth, panel->fittingHeight()};
    panel->resize(size);
    StepTimes::mark("panel-resize");
    Screens& screens = platform_->screens();
    const Rect anchor = CaretLocator::anchor(screens, session.element, session.replacementRange.location,
                                             [&screens] { return screens.mouseLocation(); });
    StepTimes::mark("caret");
    const Rect visible = InlinePanelPlacement::visibleFrame(anchor, screens.screens(), screens.mainScreen());
    StepTimes::mark("screens");
    panel->move(InlinePanelPlacement::origin(anchor, size, visible));
    StepTimes::mark("panel-move");
    panel->orderFrontRegardless();
    StepTimes::mark("panel-front");
    publishInlineSnapshot();
}

void AppDelegate::moveInlineSelection(int delta)
{
    if (!inlineSession_)
        return;
    const int last = std::max(0, int(inlineSession_->matches.items.size()) - 1);
    inlineSession_->selectedIndex = std::clamp(inlineSession_->selectedIndex + delta, 0, last);
    showInlineSession();
}

void AppDelegate::dismissInline(bool cancelInitialTrigger)
{
    if (cancelInitialTrigger) {
        initialInlineTrigger_ = InitialInlineTrigger();
        initialInlineElement_.reset();
        initialInlinePlace_.reset();
        obsidianCompositionProbe_->cache = ObsidianCompositionProbe::Cache();
    }
    {
        std::lock_guard lock(keyboardMonitor_->lock());
        keyboardMonitor_->setSnapshotWhileLocked(std::nullopt);
        keyboardMonitor_->setPanelKeysWhileLocked(std::nullopt);
        keyboardMonitor_->advanceRevisionWhileLocked();
    }
    if (inlineRefreshTimer_) {
        inlineRefreshTimer_->invalidate();
        inlineRefreshTimer_.reset();
    }
    inlineSession_.reset();
    if (InlinePanel* panel = panelController_->inlinePanel())
        panel->orderOut();
}

} // namespace pictokey
