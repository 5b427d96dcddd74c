#include "App/Fallback/LineCompatibilityCoordinator.h"

#include "App/Fallback/FallbackRecoveryNotice.h"
#include "App/Fallback/UnifiedInputLog.h"
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Inline/KeyboardMonitor.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"
#include "Platform/InputSources.h"
#include "Platform/Platform.h"
#include "Platform/TerminalApplications.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

using Context = UnifiedInputState::Context;
using ViewState = UnifiedInputState::ViewState;
using Request = UnifiedInputState::Request;
using Candidate = LineOwnedComposition::Candidate;
using Reason = LineCompatibilityCoordinator::ContextReason;

std::shared_ptr<Platform> platformOf(const LineCompatibilityCoordinator::Environment& environment)
{
    return environment.platform ? environment.platform : Platform::sharedPointer();
}

} // namespace

QString toString(LineCompatibilityCoordinator::ContextReason reason)
{
    switch (reason) {
    case Reason::None: return u"none"_s;
    case Reason::Inactive: return u"inactive"_s;
    case Reason::ListenOnly: return u"listen-only"_s;
    case Reason::SecureInput: return u"secure-input"_s;
    case Reason::NoForeground: return u"no-foreground"_s;
    case Reason::OwnApplication: return u"own-application"_s;
    case Reason::Terminal: return u"terminal"_s;
    case Reason::Editor: return u"editor"_s;
    case Reason::NoSource: return u"no-source"_s;
    case Reason::NoSourceID: return u"no-source-id"_s;
    case Reason::UnsupportedSource: return u"unsupported-source"_s;
    case Reason::WindowQuery: return u"window-query"_s;
    case Reason::WindowType: return u"window-type"_s;
    case Reason::WindowOwner: return u"window-owner"_s;
    case Reason::WindowOwnerMismatch: return u"window-owner-mismatch"_s;
    case Reason::WindowRole: return u"window-role"_s;
    case Reason::WindowRoleMismatch: return u"window-role-mismatch"_s;
    case Reason::SecureField: return u"secure-field"_s;
    case Reason::NativeCaret: return u"native-caret"_s;
    case Reason::Excluded: return u"excluded"_s;
    }
    return u"none"_s;
}

LineCompatibilityCoordinator::LineCompatibilityCoordinator(KeyboardMonitor& monitor)
    : LineCompatibilityCoordinator(monitor, Environment())
{ }

LineCompatibilityCoordinator::LineCompatibilityCoordinator(KeyboardMonitor& monitor, Environment environment)
    : monitor_(monitor), mainQueue_(environment.mainQueue ? *environment.mainQueue : MainQueue::shared()),
      preferences_(environment.preferences ? *environment.preferences : AppPreferences::shared()),
      platform_(platformOf(environment)), catalog_(environment.catalog ? *environment.catalog : EmojiCatalog::shared()),
      recoveryNotice_(environment.recoveryNotice),
      panel_(model_, std::move(environment.makePanel), platform_->screens()), lease_(&mainQueue_.clock()),
      transport_(UnifiedLiteralTransport::Environment{&mainQueue_, &platform_->inputSources()}),
      lineTransport_(LineTrackedPasteTransport::Environment{&mainQueue_, platform_->facilities().eventPoster,
                                                            &platform_->inputSources()})
{ }

LineCompatibilityCoordinator::~LineCompatibilityCoordinator()
{
    stop();
    // The clipboard hook must not reach a coordinator that is gone.
    UnifiedLiteralTransport::lineClipboardOriginalIfOwned() = nullptr;
}

template <typename F> std::function<void()> LineCompatibilityCoordinator::guarded(F work) const
{
    std::weak_ptr<int> alive = alive_;
    return [alive, work = std::move(work)] {
        if (alive.lock())
            work();
    };
}

bool LineCompatibilityCoordinator::isRunning() const
{
    return timer_ != nullptr;
}

TriggerSet LineCompatibilityCoordinator::triggers() const
{
    return preferences_.triggers();
}

double LineCompatibilityCoordinator::now() const
{
    return mainQueue_.clock().uptime();
}

void LineCompatibilityCoordinator::setHandled(const std::optional<QUuid>& id)
{
    handled_ = id;
    if (id)
        diagnostics_.transactionWindowQueryMaximum = 0;
}

int LineCompatibilityCoordinator::milliseconds(double seconds)
{
    if (!std::isfinite(seconds))
        return seconds > 0 ? 60000 : 0;
    const double rounded = std::round(seconds * 1000.0); // halves away from zero
    return int(std::clamp(rounded, 0.0, 60000.0));
}

// Start and stop

void LineCompatibilityCoordinator::start()
{
    if (timer_)
        return;
    std::weak_ptr<int> alive = alive_;
    configureNativeQuery();
    UnifiedLiteralTransport::lineClipboardOriginalIfOwned() =
        [this, alive](Pasteboard& board, int64_t generation) -> std::optional<UnifiedLiteralTransport::ClipboardImage> {
        if (!alive.lock())
            return std::nullopt;
        return lineTransport_.originalSnapshotIfOwned(board, generation);
    };
    lineTransport_.onPhase = [](LineTrackedPasteTransport::Phase phase, int deleteDowns) {
        unifiedInputLog().write(u"line-tracked"_s,
                                {{u"phase"_s, toString(phase)}, {u"delete_downs"_s, QString::number(deleteDowns)}});
    };
    transport_.onDiagnostic = [](const UnifiedLiteralTransport::Diagnostic& d) {
        unifiedInputLog().write(
            u"transport"_s,
            {{u"phase"_s, toString(d.phase)},
             {u"outcome"_s, toString(d.outcome)},
             {u"elapsed_ms"_s, QString::number(d.elapsedMilliseconds)},
             {u"literal_count"_s, QString::number(d.literalCharacterCount)},
             {u"selected"_s, logFlag(d.selectionIssued)},
             {u"cut_issued"_s, logFlag(d.cutIssued)},
             {u"recovery"_s, logFlag(d.recoveryRequired)},
             {u"source_family"_s,
              d.sourceFamily == UnifiedLiteralTransport::SourceFamily::Zing ? u"zing"_s : u"other"_s},
             {u"prep_applied"_s, logFlag(d.preparationApplied)},
             {u"copied_count"_s, QString::number(d.copiedCharacterCount)},
             {u"copy_equals_query_without_trigger"_s, logFlag(d.copyEqualsQueryWithoutTrigger)},
             {u"copy_equals_allowed_trigger_variant"_s, logFlag(d.copyEqualsAllowedTriggerVariant)}});
    };
    // The destination lost the typed token: the user can copy it from the notice. Never logged.
    transport_.onLostText = [this, alive](const QString& text) {
        if (alive.lock() && recoveryNotice_)
            recoveryNotice_->addTyped(text);
    };
    // The field's text a cut moved to the clipboard: the notice keeps a copy of its own. Never logged.
    transport_.onMovedText = [this, alive](const QString& text) {
        if (alive.lock() && recoveryNotice_)
            recoveryNotice_->addMoved(text);
    };
    // A chord whose receipt never came may still run: the user's clipboard stays offered.
    transport_.onClipboardOffered = [this, alive](const UnifiedLiteralTransport::ClipboardImage& image) {
        if (alive.lock() && recoveryNotice_)
            recoveryNotice_->offerClipboardRestore(image);
    };
    // The text is not passed on: discarding takes it from the monitor, whole, for the notice.
    monitor_.onUnifiedRecovery = [this, alive](const QString&) {
        if (alive.lock())
            discardInterruptedQuery();
    };
    monitor_.onUnifiedState = [this, alive](const std::optional<ViewState>& view,
                                            const std::optional<Request>& request) {
        if (alive.lock())
            receive(view, request);
    };
    model_.select = [this, alive](int index) {
        if (alive.lock())
            monitor_.selectUnified(index);
    };
    model_.confirmCandidate = [this, alive](const Candidate& candidate, const QUuid& epoch, int revision) {
        if (alive.lock())
            confirmCandidate(candidate, epoch, revision);
    };
    model_.closeCandidates = [this, alive] {
        if (alive.lock())
            closeCandidates();
    };
    timer_ = mainQueue_.scheduleRepeating(pollInterval, guarded([this] { poll(); }));
    Workspace& workspace = platform_->workspace();
    observer_ = workspace.addObserver(WorkspaceNotification::ApplicationActivated,
                                      [poll = guarded([this] { poll(); })](
                                          WorkspaceNotification, const std::optional<RunningApplication>&) { poll(); });
    sourceObserver_ =
        workspace.addObserver(WorkspaceNotification::InputSourceChanged,
                              [poll = guarded([this] {
                                   nativeTriggerKey_.reset();
                                   poll();
                               })](WorkspaceNotification, const std::optional<RunningApplication>&) { poll(); });
    poll();
}

void LineCompatibilityCoordinator::stop()
{
    if (!timer_)
        return;
    timer_->invalidate();
    timer_.reset();
    // A native session would otherwise keep its panel and the tap's capture: what the user typed
    // goes to the recovery notice, as on every other end. Before the tap loses its destination.
    if (const std::optional<QUuid> native = nativeSessionID())
        discardNative(*native, u"stopped"_s);
    monitor_.pollUnified(std::nullopt, triggers());
    settleClipboardsForQuit();
    displayedCandidates_.reset();
    view_.reset();
    request_.reset();
    precaptured_.reset();
    awaitingCapture_.reset();
    observer_.remove();
    sourceObserver_.remove();
    hidePanel();
    // The lease is left to lapse: a delivery's queue sees it stale 0.2 s after the last poll.
}

// The poll

void LineCompatibilityCoordinator::poll()
{
    const std::optional<Context> previous = lastContext_;
    const bool requireFallback = !handled_ && !model_.snapshot;
    const std::optional<Context> current = verifiedContext(requireFallback);
    // Once the native panel hid, no window may be active until LINE has the keyboard back: that is
    // no other destination, and the closing checks LINE itself before each step it takes.
    if (!current && diagnostics_.reason == ContextReason::NoForeground && nativeSessionClosing())
        return;
    const bool unchanged = previous ? current && previous->matches(*current) : !current;
    const bool editing = model_.snapshot && model_.snapshot->phase == LineOwnedComposition::Phase::Editing;
    if (!unchanged && (handled_ || editing))
        logContextChange(previous, current);
    lastContext_ = current;
    lease_.publish(lastContext_);
    pollNative();
    if (!lastContext_)
        hidePanel();
    const bool native = lastContext_ && lastContext_->transport == UnifiedInputState::Transport::LineNativeQuery;
    monitor_.pollUnified(lastContext_, triggers(), native ? nativeTriggerKey() : std::nullopt);
}

std::optional<UsKeyboardLayout::Key> LineCompatibilityCoordinator::nativeTriggerKey()
{
    // Asked at every poll, the 256 translations would cost the poll more than everything else.
    InputSources& inputSources = platform_->inputSources();
    const std::optional<InputSource> layout = inputSources.currentASCIICapableKeyboardLayout();
    const QString trigger = triggers().half;
    const QString layoutID = layout ? layout->identifier : QString();
    if (nativeTriggerKey_ && nativeTriggerKey_->layout == layoutID && nativeTriggerKey_->trigger == trigger)
        return nativeTriggerKey_->key;
    std::optional<UsKeyboardLayout::Key> key;
    if (layout && trigger.size() == 1)
        key = UnifiedLiteralTransport::typingKey(inputSources, trigger[0], layout);
    nativeTriggerKey_ = TriggerKey{layoutID, trigger, key};
    return key;
}

void LineCompatibilityCoordinator::logContextChange(const std::optional<Context>& previous,
                                                    const std::optional<Context>& current) const
{
    const bool both = previous && current;
    const bool editing = model_.snapshot && model_.snapshot->phase == LineOwnedComposition::Phase::Editing;
    const qsizetype queryCount = model_.snapshot ? std::min<qsizetype>(model_.snapshot->query.toUcs4().size(), 40) : 0;
    unifiedInputLog().write(u"context-change"_s,
                            {{u"transaction_pending"_s, logFlag(handled_.has_value())},
                             {u"candidate_editing"_s, logFlag(editing)},
                             {u"query_count"_s, QString::number(queryCount)},
                             {u"previous_available"_s, logFlag(previous.has_value())},
                             {u"available"_s, logFlag(current.has_value())},
                             {u"reason"_s, toString(diagnostics_.reason)},
                             {u"ax_error"_s, QString::number(diagnostics_.axError)},
                             {u"window_query_ms"_s, QString::number(diagnostics_.windowQueryMilliseconds)},
                             {u"focus_query_error"_s, QString::number(diagnostics_.focusQueryError)},
                             {u"focus_role_error"_s, QString::number(diagnostics_.focusRoleError)},
                             {u"pid_same"_s, logFlag(both && previous->pid == current->pid)},
                             {u"window_same"_s, logFlag(both && previous->window == current->window)},
                             {u"source_same"_s, logFlag(both && previous->source == current->source)},
                             {u"focus_same"_s, logFlag(both && previous->focus == current->focus)},
                             {u"focus_known_before"_s, logFlag(previous && previous->focusKnown)},
                             {u"focus_known_after"_s, logFlag(current && current->focusKnown)}});
}

// Verification

std::optional<Context> LineCompatibilityCoordinator::refuse(ContextReason reason, int32_t axError)
{
    diagnostics_.reason = reason;
    diagnostics_.axError = axError;
    return std::nullopt;
}

std::optional<Context> LineCompatibilityCoordinator::verifiedContext(bool requireFallback)
{
    diagnostics_.reason = ContextReason::None;
    diagnostics_.axError = -1;
    diagnostics_.focusQueryError = -1;
    diagnostics_.focusRoleError = -1;
    diagnostics_.windowQueryMilliseconds = -1;

    if (!monitor_.isActive())
        return refuse(ContextReason::Inactive);
    if (monitor_.isListenOnly())
        return refuse(ContextReason::ListenOnly);
    // The program's own window first: here secure input is itself an accessibility read.
    // While the native panel has the keyboard, the application behind it.
    const std::optional<RunningApplication> front = frontApplication();
    if (front && front->pid == platform_->workspace().ownPid())
        return refuse(ContextReason::OwnApplication);
    // Asked of the application at every poll, its field's reads would only add to each key's wait there.
    if (front && requireFallback && inlineRoadServes(front->pid))
        return refuse(ContextReason::NativeCaret);
    InputSources& inputSources = platform_->inputSources();
    if (secureInput())
        return refuse(ContextReason::SecureInput);
    if (!front)
        return refuse(ContextReason::NoForeground);
    if (isTerminalApplication(front->bundleIdentifier))
        return refuse(ContextReason::Terminal);
    if (isPrefixKeyEditor(front->bundleIdentifier))
        return refuse(ContextReason::Editor);
    std::optional<InputSource> source = nativePanelSource();
    if (!source)
        source = inputSources.currentKeyboardInputSource();
    if (!source)
        return refuse(ContextReason::NoSource);
    if (source->identifier.isEmpty())
        return refuse(ContextReason::NoSourceID);
    const bool isLine =
        !front->bundleIdentifier.isEmpty() && front->bundleIdentifier == LineTrackedContextPolicy::lineBundleIdentifier;
    const std::optional<UnifiedInputState::Transport> transport =
        UnifiedInputState::fallbackTransport(isLine, source->type);
    if (!transport)
        return refuse(ContextReason::UnsupportedSource);
    if (isLine)
        return lineContext(front->pid, source->identifier, *transport);
    return accessibilityContext(front->pid, source->identifier, *transport, requireFallback);
}

std::optional<Context> LineCompatibilityCoordinator::lineContext(int32_t pid, const QString& source,
                                                                 UnifiedInputState::Transport transport)
{
    if (!permits(pid, AXElement()))
        return refuse(ContextReason::Excluded);
    // The program's own query panel, in front while the user types into it, is not LINE's window.
    const std::optional<uint32_t> window =
        LineTrackedContextPolicy::currentWindow(*platform_, pid, nativePanelWindow());
    if (!window)
        return refuse(ContextReason::WindowQuery);
    if (!(trackedWindow_ == window && trackedPID_ == pid)) {
        windowID_ = QUuid::createUuid();
        focusID_ = QUuid::createUuid();
        currentWindow_ = AXElement();
        currentFocus_ = AXElement();
    }
    trackedWindow_ = window;
    trackedPID_ = pid;
    Context context = destination(pid, source, transport);
    context.physicalEpoch = monitor_.unifiedPhysicalEpoch();
    context.windowNumber = window;
    return context;
}

std::optional<Context> LineCompatibilityCoordinator::accessibilityContext(int32_t pid, const QString& source,
                                                                          UnifiedInputState::Transport transport,
                                                                          bool requireFallback)
{
    // An application that let the window query time out is left alone for a while: asked at every
    // poll, a hung one would hold the main thread for most of each second.
    if (unresponsive_ && unresponsive_->first == pid && now() < unresponsive_->second)
        return refuse(ContextReason::WindowQuery, toInt(AXError::CannotComplete));
    unresponsive_.reset();
    // One pass: the window's and the focus's states and roles are asked of the application once.
    const AXReadPass pass(platform_->accessibility());
    const AXElement application = platform_->accessibility().application(pid);
    application.setMessagingTimeout(windowQueryTimeout);
    const double before = now();
    const AXElement::CopyResult windowRead = application.copyAttribute(AX::FocusedWindow);
    diagnostics_.windowQueryMilliseconds = milliseconds(now() - before);
    application.setMessagingTimeout(queryTimeout);
    if (handled_) {
        // Before the result is judged: a slow failure counts too.
        diagnostics_.transactionWindowQueryMaximum =
            std::max(diagnostics_.transactionWindowQueryMaximum, diagnostics_.windowQueryMilliseconds);
    }
    if (!windowRead.ok()) {
        if (windowRead.error == AXError::CannotComplete)
            unresponsive_ = std::make_pair(pid, now() + unresponsiveRest);
        return refuse(ContextReason::WindowQuery, toInt(windowRead.error));
    }
    // The application reads its messages again: keys it held have run by now, or are about to.
    transport_.destinationAnswered(pid);
    const std::optional<AXElement> window = windowRead.value ? windowRead.value->toElement() : std::nullopt;
    if (!window || window->isNull())
        return refuse(ContextReason::WindowType);
    window->setMessagingTimeout(queryTimeout);
    const AXElement::PidResult owner = window->pid();
    if (owner.error != AXError::Success)
        return refuse(ContextReason::WindowOwner, toInt(owner.error));
    if (owner.pid != pid)
        return refuse(ContextReason::WindowOwnerMismatch);
    const AXElement::CopyResult role = window->copyAttribute(AX::Role);
    if (!role.ok())
        return refuse(ContextReason::WindowRole, toInt(role.error));
    if (!role.value || role.value->toString() != AX::WindowRole)
        return refuse(ContextReason::WindowRoleMismatch);

    const AXElement::CopyResult focusRead = application.copyAttribute(AX::FocusedUIElement);
    diagnostics_.focusQueryError = toInt(focusRead.error);
    AXElement focus;
    if (focusRead.ok() && focusRead.value)
        focus = focusRead.value->toElement().value_or(AXElement());
    const bool focusTimedOut = focusRead.error == AXError::CannotComplete;
    // The window whose focused field had a caret of its own a moment ago: a focus read that timed
    // out, a text without a caret for now, another focus without one or none proves no destination
    // without one (an editor between two states of its text: LibreOffice replaces a paragraph's object
    // as it changes, and a new paragraph has no caret for a moment; a KDE editor's document list
    // announces its item focused while the program holds the keyboard). Taken for one, the trigger
    // typed next would go to this path while the inline road serves the field.
    const bool caretJustSeen = requireFallback && caretSeen_ && caretSeen_->pid == pid && caretSeen_->window == *window
        && now() - caretSeen_->at < caretSettle;
    if (focusTimedOut && caretJustSeen) {
        focusReadTimedOut_ = true;
        return refuse(ContextReason::NativeCaret);
    }
    // One focused-element read that timed out (a busy application) keeps the focus the last poll
    // verified in this window; a second one in a row counts as no focus.
    const bool keepFocus = focusTimedOut && !focusReadTimedOut_ && !currentFocus_.isNull() && currentWindow_ == *window;
    focusReadTimedOut_ = focusTimedOut;
    if (keepFocus) {
        if (!permits(pid, currentFocus_))
            return refuse(ContextReason::Excluded);
        Context context = destination(pid, source, transport);
        context.focusKnown = focusObservation_.readable;
        return context;
    }
    if (!focus.isNull()) {
        focus.setMessagingTimeout(queryTimeout);
        const AXElement::CopyResult subrole = focus.copyAttribute(AX::Subrole);
        if (subrole.ok() && subrole.value && subrole.value->toString() == AX::SecureTextFieldSubrole)
            return refuse(ContextReason::SecureField);
        if (requireFallback) {
            // A caret read that timed out proves no caret missing: the inline road may own that field.
            const AXElement::CopyResult caret = focus.copyAttribute(AX::SelectedTextRange);
            if ((caret.ok() && caret.value && caret.value->toRange()) || caret.error == AXError::CannotComplete) {
                caretSeen_ = CaretSighting{pid, *window, now()};
                return refuse(ContextReason::NativeCaret);
            }
        }
    }
    if (caretJustSeen)
        return refuse(ContextReason::NativeCaret);
    if (!permits(pid, focus))
        return refuse(ContextReason::Excluded);

    const bool windowChanged = currentWindow_.isNull() || currentWindow_ != *window;
    if (windowChanged) {
        currentWindow_ = *window;
        windowID_ = QUuid::createUuid();
        focusID_ = QUuid::createUuid();
        currentFocus_ = AXElement();
        focusObservation_ = {};
    }
    bool readable = false;
    UnifiedFocusObservationPolicy::Focus seen = UnifiedFocusObservationPolicy::Focus::None;
    if (!focus.isNull()) {
        const AXElement::CopyResult focusRole = focus.copyAttribute(AX::Role);
        diagnostics_.focusRoleError = toInt(focusRole.error);
        readable = focusRole.ok() && focusRole.value && focusRole.value->toString().has_value();
        seen = !currentFocus_.isNull() && currentFocus_ == focus ? UnifiedFocusObservationPolicy::Focus::Same
                                                                 : UnifiedFocusObservationPolicy::Focus::Other;
    }
    if (focusObservation_.observe(false, seen, readable))
        focusID_ = QUuid::createUuid();
    currentFocus_ = focus;
    Context context = destination(pid, source, transport);
    context.focusKnown = readable;
    return context;
}

Context LineCompatibilityCoordinator::destination(int32_t pid, const QString& source,
                                                  UnifiedInputState::Transport transport) const
{
    Context context;
    context.pid = pid;
    context.window = windowID_;
    context.source = source;
    context.focus = focusID_;
    context.expires = now() + contextLifetime;
    context.transport = transport;
    return context;
}

bool LineCompatibilityCoordinator::secureInput() const
{
    // A desktop may answer this from the focused element: bounded like every other query of the poll,
    // so a hung application cannot hold the main thread for the whole default time-out. The
    // system-wide time-out is the program's default: it is put back at once.
    const AXElement systemWide = platform_->accessibility().systemWide();
    systemWide.setMessagingTimeout(queryTimeout);
    const bool secure = platform_->inputSources().isSecureEventInputEnabled();
    systemWide.setMessagingTimeout(0);
    secureInputSeen_->store(secure);
    return secure;
}

// The tap's reports

void LineCompatibilityCoordinator::receive(const std::optional<ViewState>& view, const std::optional<Request>& request)
{
    view_ = view;
    request_ = request;
    if (handled_ || nativeSession_)
        return; // a delivery or a native query session has the destination
    if (request && (request->id == lastRejectedRequestID_ || request->id == lastFinishedRequestID_))
        return;
    if (!view) {
        displayedCandidates_.reset();
        model_.snapshot.reset();
        hidePanel();
        return;
    }
    if (!lastContext_ || !lastContext_->matches(view->context)) {
        displayedCandidates_.reset();
        hidePanel();
        return;
    }
    const QString first = view->literal.left(1);
    if (first.isEmpty() || !triggers().forms().contains(first)) {
        displayedCandidates_.reset();
        if (request)
            rejectBeforeTransport(*request, RejectionPhase::Candidate, RejectionReason::StaleCandidate);
        if (model_.snapshot && model_.snapshot->phase == LineOwnedComposition::Phase::Editing) {
            model_.snapshot.reset();
            hidePanel();
        }
        monitor_.dismissUnified();
        return;
    }
    const QString query = view->literal.mid(1);
    const EmojiSearchResult found = catalog_.search(query, searchLimit);
    EmojiSearchResult matches;
    matches.totalCount = found.totalCount;
    QList<Candidate> candidates;
    for (const EmojiItem& item : found.items) {
        if (item.value.isEmpty() || item.value.size() > maximumValueLength || !Candidate::safe(item.value))
            continue;
        matches.items.append(item);
        candidates.append(Candidate{item.id, item.value, item.title});
    }
    if (request && !request->matches(view->literal, candidates)) {
        rejectBeforeTransport(*request, RejectionPhase::Candidate, RejectionReason::StaleCandidate);
        return;
    }
    display(*view, candidates, matches);
    if (request)
        startTransaction(*request);
}

void LineCompatibilityCoordinator::display(const ViewState& view, const QList<Candidate>& candidates,
                                           const EmojiSearchResult& matches)
{
    ViewState shown = view;
    shown.candidates = candidates;
    shown.selected = candidates.isEmpty() ? 0 : std::clamp(view.selected, 0, int(candidates.size()) - 1);
    displayedCandidates_ = shown;
    onBeganOwnership();
    LineOwnedComposition::Snapshot snapshot;
    snapshot.epoch = view.epoch;
    snapshot.revision = view.revision;
    snapshot.context =
        LineOwnedComposition::Context{view.context.pid, view.context.window, view.context.source, view.context.expires};
    snapshot.original = view.literal;
    snapshot.query = view.literal.mid(1);
    snapshot.phase = LineOwnedComposition::Phase::Editing;
    snapshot.selectedIndex = shown.selected;
    snapshot.candidates = candidates;
    model_.snapshot = snapshot;
    model_.displayMatches = matches;
    // Secure input is a known focus on a password field; an unknown focus may be one too.
    model_.concealsQuery = !view.context.focusKnown || !lastContext_ || !lastContext_->focusKnown;
    panel_.show();
    if (view.context.transport == UnifiedInputState::Transport::LiteralReceipt)
        precaptureClipboard();
    // A choice is taken only from a view the panel really shows: acknowledged once drawn.
    mainQueue_.post(guarded([this, shown] {
        if (model_.snapshot && model_.snapshot->epoch == shown.epoch && model_.snapshot->revision == shown.revision
            && panel_.isVisible())
            monitor_.acknowledgeUnified(shown);
    }));
}

void LineCompatibilityCoordinator::rejectBeforeTransport(const Request& request, RejectionPhase phase,
                                                         RejectionReason reason)
{
    const auto phaseWord = [phase] {
        switch (phase) {
        case RejectionPhase::Candidate: return u"candidate"_s;
        case RejectionPhase::ClipboardCapture: return u"clipboard-capture"_s;
        case RejectionPhase::BeginTransaction: return u"begin-transaction"_s;
        }
        return QString();
    };
    const auto reasonWord = [reason] {
        switch (reason) {
        case RejectionReason::StaleCandidate: return u"stale-candidate"_s;
        case RejectionReason::Unavailable: return u"unavailable"_s;
        case RejectionReason::RequestOrGenerationRejected: return u"request-or-generation-rejected"_s;
        }
        return QString();
    };
    unifiedInputLog().write(u"transaction-rejected"_s, {{u"phase"_s, phaseWord()}, {u"outcome"_s, reasonWord()}});
    lastRejectedRequestID_ = request.id;
    monitor_.rejectUnifiedProposal(request.id);
    if (handled_ == request.id)
        handled_.reset();
    if (model_.snapshot && model_.snapshot->phase == LineOwnedComposition::Phase::Editing
        && model_.snapshot->epoch == request.view.epoch && model_.snapshot->revision == request.view.revision) {
        model_.snapshot.reset();
        displayedCandidates_.reset();
        hidePanel();
    }
    // After the user's choice the value may be all they have: the typed text stays, and the value
    // can be copied. A stale choice is no choice to report.
    if (phase != RejectionPhase::Candidate)
        reportNotInserted(request.value);
}

// The panel's clicks

void LineCompatibilityCoordinator::confirmCandidate(const Candidate& candidate, const QUuid& epoch, int revision)
{
    if (handled_)
        return;
    if (!displayedCandidates_ || displayedCandidates_->epoch != epoch || displayedCandidates_->revision != revision)
        return; // the click belongs to a view that has changed since
    const QList<Candidate>& shown = displayedCandidates_->candidates;
    const auto found = std::find_if(shown.begin(), shown.end(), [&](const Candidate& c) {
        return c.id == candidate.id && c.value == candidate.value;
    });
    if (found == shown.end())
        return;
    monitor_.chooseUnified(int(found - shown.begin()), *displayedCandidates_);
}

void LineCompatibilityCoordinator::closeCandidates()
{
    monitor_.dismissUnified();
    unifiedInputLog().write(
        u"candidate-dismissed"_s,
        {{u"source"_s, u"user-close"_s}, {u"transaction_pending"_s, logFlag(handled_.has_value())}});
    displayedCandidates_.reset();
    if (!handled_) {
        model_.snapshot.reset();
        hidePanel();
    }
}

// Recovery

void LineCompatibilityCoordinator::discardInterruptedQuery()
{
    settlePendingClipboards();
    // Keys the tap took for the query that could go back to no application: the user
    // can copy them from the notice. Never logged.
    const QString typed = monitor_.takeUnifiedRecovery();
    if (!typed.isEmpty() && recoveryNotice_)
        recoveryNotice_->addTyped(typed);
    model_.snapshot.reset();
    displayedCandidates_.reset();
    view_.reset();
    request_.reset();
    hidePanel();
}

void LineCompatibilityCoordinator::hidePanel()
{
    panel_.hide();
}

void LineCompatibilityCoordinator::keepUnreplayedEvents(UnifiedEventMutations& poster) const
{
    std::weak_ptr<KeyboardMonitor> monitor = monitor_.weak_from_this();
    poster.onUnreplayedEvent = [monitor](const KeyEvent& event) {
        if (auto m = monitor.lock())
            m->retainUnifiedEvents({event});
    };
}

} // namespace pictokey
