// The coordinator's native query sessions: LINE under an input method. The tap
// captures the keys from the trigger on; the program's own panel composes the
// query with the same input method; the choice (or, on most cancels, the text
// the user committed) is pasted into LINE, then the keys typed meanwhile are
// replayed, or a new capture begins when they start with a trigger. Main
// thread; every reply checks that its session is still the current one.
#include "App/Fallback/FallbackRecoveryNotice.h"
#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "App/Fallback/UnifiedInputTap.h"
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Inline/KeyboardMonitor.h"
#include "Data/EmojiCatalog.h"
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"
#include "Platform/Platform.h"

#include <atomic>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

using Opening = LineNativeQueryCapture::Opening;
using Snapshot = LineNativeQueryPanel::Snapshot;
using CancelReason = LineNativeQueryPanel::CancelReason;

const Log& log()
{
    static const Log log(u"unified-input"_s);
    return log;
}

void logNative(const QString& phase, QList<Log::Field> fields = {})
{
    fields.prepend({u"phase"_s, phase});
    log().write(u"line-native"_s, fields);
}

QString flag(bool value)
{
    return value ? u"1"_s : u"0"_s;
}

// What the key downs would have typed, the way the unified road keeps its recovery text.
QString typedText(const QList<KeyEvent>& events, QString text = QString())
{
    KeyboardMonitor::applyTyped(text, events);
    return text;
}

// The panel's text as the user sees it: the committed text, then what is still marked.
QString panelText(const std::optional<Snapshot>& snapshot)
{
    if (!snapshot)
        return {};
    const QString& whole = snapshot->literal;
    const QString& committed = snapshot->committedLiteral;
    qsizetype prefix = 0;
    while (prefix < whole.size() && prefix < committed.size() && whole[prefix] == committed[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < whole.size() - prefix && suffix < committed.size() - prefix
           && whole[whole.size() - 1 - suffix] == committed[committed.size() - 1 - suffix])
        ++suffix;
    return committed + whole.mid(prefix, whole.size() - prefix - suffix);
}

bool startsWithTrigger(const QString& text, const TriggerSet& triggers)
{
    const QString first = text.left(text.isEmpty() || !text.front().isHighSurrogate() ? 1 : 2);
    return !first.isEmpty() && triggers.forms().contains(first);
}

// More than a bare trigger: worth showing the user.
bool recognisable(const QString& text, const TriggerSet& triggers)
{
    QString rest = text;
    for (const QString& form : triggers.forms()) {
        if (rest.startsWith(form)) {
            rest = rest.mid(form.size());
            break;
        }
    }
    return !rest.trimmed().isEmpty();
}

// A reply that does nothing once the coordinator is gone.
template <typename F> auto whileAlive(const std::shared_ptr<int>& owner, F work)
{
    return [alive = std::weak_ptr<int>(owner), work = std::move(work)](auto&&... arguments) {
        if (alive.lock())
            work(std::forward<decltype(arguments)>(arguments)...);
    };
}

} // namespace

struct LineCompatibilityCoordinator::NativeSession {
    struct Decision {
        Snapshot snapshot;
        QString text; // empty: nothing to paste
        QString word; // "chosen" or the cancel reason
    };

    Opening opening;
    int64_t generation = 0;
    std::shared_ptr<LineNativeQueryPanel> panel;
    std::optional<Snapshot> snapshot;
    bool ready = false;
    bool delivering = false;
    bool ending = false;
    bool discarded = false;
    bool discarding = false;
    // The opening was refused because LINE's window no longer composes with an input method: the
    // captured keys go back to it as typed, whatever its input source is by then.
    bool anySource = false;
    std::optional<Decision> decision;
    QList<KeyEvent> rawRetained;
    std::shared_ptr<UnifiedEventMutations> mutations;
    // Until when the closing's checks hold: read on the poster's queue, moved on by the main thread
    // each time a step of the closing was confirmed (LINE has the keyboard back, the paste went out, a
    // part of the tail was replayed). From the decision alone, a busy desktop's focus hand-back and
    // paste would use up the window, and the keys typed after the choice would not reach LINE.
    std::shared_ptr<std::atomic<double>> closingDeadline = std::make_shared<std::atomic<double>>(0.0);
    // For the recovery notice: the batch the panel took and how many of its events, and whether the paste went out.
    std::optional<std::pair<QUuid, int>> handed;
    bool pasted = false;
};

std::optional<QUuid> LineCompatibilityCoordinator::nativeSessionID() const
{
    if (!nativeSession_)
        return std::nullopt;
    return nativeSession_->opening.id;
}

std::shared_ptr<LineNativeQueryPanel> LineCompatibilityCoordinator::nativePanel() const
{
    return nativeSession_ ? nativeSession_->panel : nullptr;
}

void LineCompatibilityCoordinator::configureNativeQuery()
{
    std::weak_ptr<int> alive = alive_;
    monitor_.onNativeQueryStart = [this, alive](const Opening& opening) {
        if (alive.lock())
            beginNative(opening);
    };
    monitor_.onNativeQueryAvailable = [this, alive](const QUuid& id) {
        if (alive.lock())
            drainNative(id);
    };
    monitor_.onNativeQueryInvalidated = [this, alive](const QUuid& id, LineNativeQueryCapture::AbortReason reason) {
        if (alive.lock())
            discardNative(id, toString(reason));
    };
    // The tap's last events of a capture it gave up: they reached neither the panel nor LINE.
    monitor_.onNativeQueryRetired = [this, alive](const QUuid& id, const QList<KeyEvent>& events) {
        if (!alive.lock())
            return;
        recoverNativeEvents(id, events);
        discardNative(id, u"tap-retired"_s);
    };
    monitor_.onNativeQueryBackgrounded = [this, alive](const QUuid& id, const QList<KeyEvent>& events) {
        if (!alive.lock())
            return;
        recoverNativeEvents(id, events);
        discardNative(id, u"fresh-search"_s);
    };
}

// Start

void LineCompatibilityCoordinator::beginNative(const Opening& opening)
{
    if (nativeSession_ && nativeSession_->opening.id != opening.id)
        discardNative(nativeSession_->opening.id, u"superseded-query"_s);
    if (nativeSession_)
        return;
    std::shared_ptr<LineNativeQueryPanel> panel = injectedNativePanelFactory ? injectedNativePanelFactory() : nullptr;
    if (!panel) {
        std::weak_ptr<int> alive = alive_;
        LineNativeQueryPanel::Environment environment;
        environment.mainQueue = &mainQueue_;
        panel = std::make_shared<LineNativeQueryPanel>(
            [this, alive](const QString& query) {
                return alive.lock() ? catalog_.search(query, searchLimit) : EmojiSearchResult();
            },
            injectedNativePanelFactory ? LineNativeQueryPanel::Runtime() : LineNativeQueryPanel::Runtime::live(),
            environment);
    }
    auto session = std::make_shared<NativeSession>();
    session->opening = opening;
    session->generation = monitor_.ownedLifecycle->load();
    session->panel = panel;
    nativeSession_ = session;
    configureNativePanel(*panel);

    model_.snapshot.reset();
    displayedCandidates_.reset();
    hidePanel();
    onBeganOwnership();

    // The last poll's input source can be stale: right after a session Fcitx may name another input
    // method, or the layout, for LINE's window. The one named now decides.
    const std::optional<InputSource> source = platform_->inputSources().currentKeyboardInputSource();
    if (source && !source->identifier.isEmpty() && source->identifier != opening.context.source
        && UnifiedInputState::fallbackTransport(true, source->type) == UnifiedInputState::Transport::LineNativeQuery) {
        session->opening.context.source = source->identifier;
        // The tap compares each poll's destination with its capture's: it must know the source too.
        monitor_.performOwnedLINE([id = opening.id, identifier = source->identifier](UnifiedInputTap& tap) {
            if (tap.nativeQuery.isOpen(id))
                tap.nativeQuery.opening->context.source = identifier;
        });
        logNative(u"source-moved"_s, {{u"adopted"_s, u"true"_s}});
    }
    if (const QString mismatch = nativeOriginMismatch(session, false); !mismatch.isEmpty()) {
        logNative(u"origin-mismatch"_s, {{u"check"_s, mismatch}});
        if (mismatch != u"source"_s)
            return discardNative(opening.id, u"opening-destination"_s);
        // Still LINE's window, without an input method now: no session, but the trigger and the
        // keys typed after it must reach LINE.
        session->anySource = true;
        return replayUnadmittedNative(session);
    }
    logNative(u"opening"_s, {{u"source_matches"_s, u"true"_s}});
    // Hidden again, the panel hands the keyboard back to LINE's window.
    panel->focusReturnWindow = opening.context.windowNumber;
    if (!panel->begin(opening.id, platform_->screens().mouseLocation(), triggers(), session->opening.context.source)) {
        replayUnadmittedNative(session);
        return;
    }
    std::weak_ptr<NativeSession> weak = session;
    mainQueue_.postAfter(nativeTimeout, whileAlive(alive_, [this, weak] {
                             auto s = weak.lock();
                             if (s && s == nativeSession_ && !s->ending && !s->discarded)
                                 discardNative(s->opening.id, u"timeout"_s);
                         }));
}

// Origin

std::optional<uint32_t> LineCompatibilityCoordinator::nativePanelWindow() const
{
    if (!nativeSession_ || !nativeSession_->panel)
        return std::nullopt;
    const std::optional<uint32_t> window = nativeSession_->panel->windowNumber();
    // Until it is ready the panel is taking the keyboard: the focus, the active window and the input
    // context move to it one after another, and a poll between them must not see LINE gone.
    if (!window
        || !(!nativeSession_->ready || nativeSession_->panel->ownsKeyboard()
             || platform_->workspace().activeWindowNumber() == window))
        return std::nullopt;
    return window;
}

std::optional<InputSource> LineCompatibilityCoordinator::nativePanelSource() const
{
    // The input method answers for the focused input context, the panel's own: LINE's source is
    // the one its session began with (the panel itself cancels when its source changes). While keys
    // captured under it go back to LINE, the tap keeps that source too, or it would drop them.
    if (!nativeSession_ || !(nativeSession_->anySource || nativePanelWindow()))
        return std::nullopt;
    InputSource source;
    source.identifier = nativeSession_->opening.context.source;
    source.type = InputSourceType::KeyboardInputMode;
    return source;
}

std::optional<RunningApplication> LineCompatibilityCoordinator::frontApplication() const
{
    return LineTrackedContextPolicy::frontApplication(*platform_, nativePanelWindow());
}

bool LineCompatibilityCoordinator::nativeOriginValid(const std::shared_ptr<NativeSession>& session, bool allowPanel)
{
    return nativeOriginMismatch(session, allowPanel).isEmpty();
}

QString LineCompatibilityCoordinator::nativeOriginMismatch(const std::shared_ptr<NativeSession>& session,
                                                           bool allowPanel)
{
    if (!session || session != nativeSession_ || session->discarded)
        return u"session"_s;
    if (injectedNativeOriginValidator)
        return injectedNativeOriginValidator(session->opening, session->generation, allowPanel) ? QString()
                                                                                                : u"validator"_s;
    const UnifiedInputState::Context& context = session->opening.context;
    const std::optional<uint32_t> excluded = allowPanel ? nativePanelWindow() : std::nullopt;
    std::optional<LineTrackedContextPolicy::Identity> expected;
    if (context.windowNumber)
        expected = LineTrackedContextPolicy::Identity{context.pid, *context.windowNumber, context.source};
    std::optional<LineTrackedContextPolicy::Identity> identity =
        LineTrackedContextPolicy::currentIdentity(*platform_, excluded);
    // With the panel in front, the input source read is its own input context's; LINE's is the one it began with.
    if (identity && (excluded || session->anySource))
        identity->source = context.source;
    if (identity != expected) {
        if (!identity || !expected)
            return u"identity"_s;
        return identity->pid != expected->pid      ? u"application"_s
            : identity->window != expected->window ? u"window"_s
                                                   : u"source"_s;
    }
    if (!monitor_.isActive() || monitor_.isListenOnly())
        return u"monitor"_s;
    if (secureInput())
        return u"secure-input"_s;
    if (monitor_.ownedLifecycle->load() != session->generation)
        return u"generation"_s;
    if (monitor_.unifiedPhysicalEpoch() != context.physicalEpoch)
        return u"epoch"_s;
    return permits(context.pid, AXElement()) ? QString() : u"excluded"_s;
}

bool LineCompatibilityCoordinator::nativeSessionClosing() const
{
    return nativeSession_ && nativeSession_->ending && !nativeSession_->discarded;
}

void LineCompatibilityCoordinator::pollNative()
{
    if (nativeSession_ && !nativeSession_->discarded && !nativeOriginValid(nativeSession_, true))
        discardNative(nativeSession_->opening.id, u"poll-destination"_s);
}

double LineCompatibilityCoordinator::renewNativeWindow(const std::shared_ptr<NativeSession>& session) const
{
    const double deadline = now() + nativeCloseWindow;
    session->closingDeadline->store(deadline);
    return deadline;
}

std::function<bool()> LineCompatibilityCoordinator::nativeTailValid(const std::shared_ptr<NativeSession>& session) const
{
    // Any thread: gates, the monitor's lock for an instant, and the main thread's last secure-input reading.
    std::weak_ptr<KeyboardMonitor> monitor = monitor_.weak_from_this();
    const Clock& clock = mainQueue_.clock();
    return [monitor, &clock, deadline = session->closingDeadline, secure = secureInputSeen_,
            generation = session->generation, epoch = session->opening.context.physicalEpoch] {
        auto m = monitor.lock();
        return m && m->ownedLifecycle->load() == generation && m->unifiedPhysicalEpoch() == epoch
            && clock.uptime() <= deadline->load() && !secure->load();
    };
}

std::function<bool()>
LineCompatibilityCoordinator::nativeDestinationValid(const std::shared_ptr<NativeSession>& session,
                                                     const std::function<bool()>& tailValid, bool requireTrigger)
{
    std::weak_ptr<int> alive = alive_;
    std::weak_ptr<NativeSession> weak = session;
    return [this, alive, weak, tailValid, requireTrigger] {
        auto s = weak.lock();
        if (!alive.lock() || !s)
            return false;
        if (!nativeOriginValid(s, false) || !tailValid())
            return false;
        if (!requireTrigger)
            return true;
        return s->decision && startsWithTrigger(s->decision->snapshot.committedLiteral, triggers());
    };
}

std::shared_ptr<UnifiedEventMutations>
LineCompatibilityCoordinator::nativeMutations(const std::shared_ptr<NativeSession>& session,
                                              const std::function<bool()>& tailValid,
                                              const std::function<bool()>& destinationValid) const
{
    MainQueue* queue = &mainQueue_;
    std::weak_ptr<int> alive = alive_;
    UnifiedEventMutations::Environment environment;
    environment.poster = platform_->facilities().eventPoster;
    environment.mainQueue = &mainQueue_;
    auto mutations = std::make_shared<UnifiedEventMutations>(
        session->opening.context.pid, tailValid,
        [queue, alive, destinationValid, deadline = session->closingDeadline] {
            return !alive.expired()
                && LineTrackedContextPolicy::evaluateOnMainQueue(*queue, destinationValid, deadline->load());
        },
        tailValid, environment);
    mutations->onUnreplayedEvent = [](const KeyEvent&) {};
    return mutations;
}

// The panel's reports

void LineCompatibilityCoordinator::configureNativePanel(LineNativeQueryPanel& panel)
{
    std::weak_ptr<int> alive = alive_;
    auto current = [this, alive](const QUuid& id) -> std::shared_ptr<NativeSession> {
        if (!alive.lock() || !nativeSession_ || nativeSession_->opening.id != id)
            return nullptr;
        return nativeSession_;
    };
    // On X11 every replayed key is pressed again at the panel and answered later: the release of
    // the key that decided can reach the panel after the decision. It types nothing, so it is taken;
    // and a late look at the text that shows no change from the decision's changes nothing.
    panel.onLateCapturedEvent = [this, current](const QUuid& id, const KeyEvent& event, uint64_t) {
        auto session = current(id);
        if (!session)
            return false;
        if (session->decision && event.type == EventType::KeyUp)
            return true;
        logNative(u"late-event"_s,
                  {{u"type"_s, QString::number(int(event.type))}, {u"decided"_s, flag(session->decision.has_value())}});
        discardNative(id, u"unexpected-native-ingress"_s);
        return true;
    };
    panel.onLateNativeSnapshot = [this, current](const QUuid& id, const Snapshot& snapshot) {
        auto session = current(id);
        if (!session)
            return;
        const bool unchanged = session->decision && snapshot.literal == session->decision->snapshot.literal
            && snapshot.committedLiteral == session->decision->snapshot.committedLiteral;
        if (!unchanged)
            discardNative(id, u"late-native-input"_s);
    };
    panel.onDeliverable = [this, current](const QUuid& id) {
        if (current(id))
            drainNative(id);
    };
    panel.onReady = [this, current](const QUuid& id) {
        auto session = current(id);
        if (!session)
            return;
        session->ready = true;
        logNative(u"ready"_s, {{u"source_matches"_s, u"true"_s}, {u"key_focus"_s, u"true"_s}});
        drainNative(id);
    };
    panel.onUpdate = [current](const QUuid& id, const Snapshot& snapshot) {
        auto session = current(id);
        if (!session)
            return;
        session->snapshot = snapshot;
        logNative(u"updated"_s,
                  {{u"utf16_count"_s, QString::number(snapshot.literal.size())},
                   {u"marked"_s, flag(snapshot.hasMarkedText)}});
    };
    panel.onChoose = [this, current](const QUuid& id, const Snapshot& snapshot,
                                     const LineNativeQueryPanel::Choice& choice) {
        auto session = current(id);
        if (!session)
            return;
        session->snapshot = snapshot;
        const bool marked = snapshot.hasMarkedText;
        // The trigger was deleted in the panel, yet a row was still chosen: nothing here to replace.
        const bool triggerGone = !startsWithTrigger(snapshot.committedLiteral, triggers());
        if (marked || triggerGone) {
            if (!session->decision) // the value is shown in the notice
                session->decision = NativeSession::Decision{snapshot, choice.value, u"chosen"_s};
            return discardNative(id, marked ? u"marked-confirmation"_s : u"trigger-removed-at-choice"_s);
        }
        decideNative(id, snapshot, choice.value, u"chosen"_s);
    };
    panel.onCancel = [this, current](const QUuid& id, const Snapshot& snapshot, CancelReason reason) {
        auto session = current(id);
        if (!session)
            return;
        session->snapshot = snapshot;
        // The window manager never let the panel have the keyboard: no key reached it, so what
        // was captured goes to LINE as typed.
        if (reason == CancelReason::LostFocus && !session->ready)
            return replayUnadmittedNative(session);
        const bool typedAsIs = reason == CancelReason::UserEscape || reason == CancelReason::CloseButton
            || reason == CancelReason::TriggerRemoved || reason == CancelReason::NoCandidates;
        if (typedAsIs && !snapshot.hasMarkedText)
            decideNative(id, snapshot, snapshot.committedLiteral, toString(reason));
        else
            discardNative(id, toString(reason));
    };
    panel.onUnexpectedResign = [this, current](const QUuid& id, const Snapshot& snapshot) {
        auto session = current(id);
        if (!session)
            return;
        session->snapshot = snapshot;
        discardNative(id, u"lost-focus"_s);
    };
}

void LineCompatibilityCoordinator::decideNative(const QUuid& id, const Snapshot& snapshot, const QString& text,
                                                const QString& word)
{
    auto session = nativeSession_;
    if (!session || session->opening.id != id || session->ending || session->discarded)
        return;
    session->snapshot = snapshot;
    session->decision = NativeSession::Decision{snapshot, text, word};
    // A batch under way acts on the decision once it is acknowledged.
    if (!session->delivering)
        closeNative(session);
}

// Draining

void LineCompatibilityCoordinator::drainNative(const QUuid& id)
{
    auto session = nativeSession_;
    if (!session || session->opening.id != id || !session->ready || session->delivering || session->ending
        || session->discarded)
        return;
    session->delivering = true;
    std::weak_ptr<NativeSession> weak = session;
    monitor_.drainNativeQuery(id, true, whileAlive(alive_, [this, weak, id](const auto& drain) {
                                  auto s = weak.lock();
                                  if (!s || s != nativeSession_)
                                      return;
                                  if (!drain || drain->retained) {
                                      s->delivering = false;
                                      return discardNative(id, u"drain-unavailable"_s);
                                  }
                                  if (!drain->batch) {
                                      s->delivering = false;
                                      if (s->decision)
                                          closeNative(s);
                                      return;
                                  }
                                  const LineNativeQueryCapture::Batch batch = *drain->batch;
                                  s->panel->deliver(id, batch.events, [this, weak, id, batch](int processed) {
                                      auto s = weak.lock();
                                      if (!s || s != nativeSession_)
                                          return;
                                      s->handed = std::make_pair(batch.id, processed);
                                      monitor_.acknowledgeNativeQuery(
                                          id, batch.id, processed,
                                          whileAlive(alive_, [this, weak, id](const auto& answer) {
                                              auto s = weak.lock();
                                              if (!s || s != nativeSession_)
                                                  return;
                                              s->delivering = false;
                                              s->handed.reset();
                                              if (!answer || !*answer)
                                                  return discardNative(id, u"delivery-ack"_s);
                                              if (s->discarded)
                                                  return discardNative(id, u"delivery-retained"_s);
                                              if (s->decision)
                                                  return closeNative(s);
                                              // The rest waits in the tap until the key before it was answered.
                                              if (!s->panel->holdsBack())
                                                  drainNative(id);
                                          }));
                                  });
                              }));
}

// Closing

void LineCompatibilityCoordinator::closeNative(const std::shared_ptr<NativeSession>& session)
{
    if (session->ending || session->delivering || !session->decision)
        return;
    session->ending = true;
    renewNativeWindow(session);
    const std::function<bool()> tailValid = nativeTailValid(session);
    const std::function<bool()> destinationValid =
        nativeDestinationValid(session, tailValid, session->decision->word == u"chosen"_s);
    session->mutations = nativeMutations(session, tailValid, destinationValid);
    const QUuid id = session->opening.id;
    std::weak_ptr<NativeSession> weak = session;
    monitor_.closeNativeQuery(
        id, session->mutations, whileAlive(alive_, [this, weak, id, tailValid, destinationValid](const auto& closing) {
            auto s = weak.lock();
            if (!s || s != nativeSession_)
                return;
            if (!closing) {
                s->ending = false;
                return discardNative(id, u"close-unavailable"_s);
            }
            s->rawRetained.append(closing->events);
            s->panel->hideAndResign(
                id, whileAlive(alive_, [this, weak, id, tailValid, destinationValid](bool resigned) {
                    auto s = weak.lock();
                    if (!s || s != nativeSession_)
                        return;
                    // LINE has the keyboard back: the paste's window starts now.
                    const double deadline = renewNativeWindow(s);
                    if (!resigned || s->discarded || !destinationValid())
                        return discardNative(id, u"closing-destination"_s);
                    const std::shared_ptr<UnifiedEventMutations> mutations = s->mutations;
                    if (!s->decision || s->decision->text.isEmpty())
                        return replayNativeTail(s, mutations, tailValid, true);
                    const std::optional<LineTrackedPasteTransport::Prepared> prepared =
                        lineTransport_.capture(platform_->pasteboard());
                    if (!prepared)
                        return discardNative(id, u"clipboard-unavailable"_s);
                    UnifiedInputState::Request request;
                    request.id = id;
                    request.view.epoch = id;
                    request.view.revision = s->decision->snapshot.revision;
                    request.view.context = s->opening.context;
                    request.view.literal = s->decision->snapshot.committedLiteral;
                    request.value = s->decision->text;
                    request.deadline = deadline;
                    LineTrackedPasteTransport::RunOptions options;
                    options.operation = LineTrackedPasteTransport::Operation::NativePaste;
                    options.valid = destinationValid;
                    options.interrupted = [cancellation = mutations->cancellation] {
                        return cancellation->load() != 0;
                    };
                    options.finalValid = tailValid;
                    lineTransport_.run(
                        request, platform_->pasteboard(), *prepared, mutations, options,
                        whileAlive(alive_,
                                   [this, weak, id, mutations, tailValid](const LineTrackedPasteTransport::Result& r) {
                                       logNative(u"finished"_s,
                                                 {{u"outcome"_s, toString(r.outcome)},
                                                  {u"reason"_s, toString(r.reason)},
                                                  {u"posted"_s, flag(r.pasteDownPosted)},
                                                  {u"confirmed"_s, u"false"_s}});
                                       auto s = weak.lock();
                                       if (!s || s != nativeSession_)
                                           return;
                                       if (!r.pasteDownPosted)
                                           return discardNative(id, toString(r.reason));
                                       s->pasted = true;
                                       // Posted, yet LINE was not seen reading it: the user may have to paste it.
                                       if (r.outcome == LineTrackedPasteTransport::Outcome::PostedUnverified
                                           && recoveryNotice_ && s->decision)
                                           recoveryNotice_->addMayNotBeInserted(s->decision->text);
                                       replayNativeTail(s, mutations, tailValid, true);
                                   }));
                }));
        }));
}

void LineCompatibilityCoordinator::replayUnadmittedNative(const std::shared_ptr<NativeSession>& session)
{
    session->ending = true;
    renewNativeWindow(session);
    const std::function<bool()> tailValid = nativeTailValid(session);
    const std::function<bool()> destinationValid = nativeDestinationValid(session, tailValid, false);
    const std::shared_ptr<UnifiedEventMutations> mutations = nativeMutations(session, tailValid, destinationValid);
    const QUuid id = session->opening.id;
    std::weak_ptr<NativeSession> weak = session;
    monitor_.closeNativeQuery(
        id, mutations,
        whileAlive(alive_, [this, weak, id, mutations, tailValid, destinationValid](const auto& closing) {
            auto s = weak.lock();
            if (!s || s != nativeSession_)
                return;
            if (!closing || closing->deliveredCount != 0)
                return discardNative(id, u"opening-retained"_s);
            s->rawRetained.append(closing->events);
            s->panel->hideAndResign(id,
                                    whileAlive(alive_, [this, weak, id, mutations, tailValid, destinationValid](bool) {
                                        auto s = weak.lock();
                                        if (!s || s != nativeSession_)
                                            return;
                                        renewNativeWindow(s);
                                        if (destinationValid())
                                            replayNativeTail(s, mutations, tailValid, false);
                                        else
                                            discardNative(id, u"opening-replay-destination"_s);
                                    }));
        }));
}

// The tail

void LineCompatibilityCoordinator::replayNativeTail(const std::shared_ptr<NativeSession>& session,
                                                    const std::shared_ptr<UnifiedEventMutations>& mutations,
                                                    const std::function<bool()>& valid, bool allowRearm)
{
    const QUuid id = session->opening.id;
    std::weak_ptr<NativeSession> weak = session;
    renewNativeWindow(session); // the step before it was confirmed
    if (!session->rawRetained.isEmpty()) {
        const LineNativeTailPolicy::Action action =
            LineNativeTailPolicy::plan(session->rawRetained, triggers(), allowRearm);
        if (action.kind == LineNativeTailPolicy::Action::Kind::Replay) {
            const int submitted = action.count;
            mutations->replayNativeTail(
                session->rawRetained.mid(0, submitted), valid,
                whileAlive(alive_, [this, weak, id, mutations, valid, allowRearm, submitted](int processed) {
                    auto s = weak.lock();
                    if (!s || s != nativeSession_)
                        return;
                    if (LineNativeTailPolicy::acknowledge(s->rawRetained, submitted, processed))
                        return replayNativeTail(s, mutations, valid, allowRearm);
                    logNative(u"tail-stopped"_s,
                              {{u"submitted"_s, QString::number(submitted)},
                               {u"processed"_s, QString::number(processed)},
                               {u"valid"_s, flag(valid())},
                               {u"cancelled"_s, flag(mutations->cancellation->load() != 0)}});
                    discardNative(id, u"tail-destination"_s);
                }));
            return;
        }
        if (action.kind != LineNativeTailPolicy::Action::Kind::Rearm)
            return;
        if (session->discarded || !nativeOriginValid(session, false) || !valid())
            return discardNative(id, u"rearm-destination"_s);
        const QList<KeyEvent> events = session->rawRetained;
        nativeSession_.reset();
        monitor_.rearmNativeQuery(
            id, events, whileAlive(alive_, [this, session, id, events](const auto& answer) {
                if (answer && *answer) {
                    logNative(u"rearmed"_s, {{u"buffered_count"_s, QString::number(events.size())}});
                    return;
                }
                if (nativeSession_)
                    return;
                nativeSession_ = session;
                discardNative(id, u"rearm-unavailable"_s);
            }));
        return;
    }
    monitor_.finishOrTakeNativeQueryTail(
        id, whileAlive(alive_, [this, weak, id, mutations, valid, allowRearm](const auto& tail) {
            auto s = weak.lock();
            if (!s || s != nativeSession_)
                return;
            if (!tail)
                return discardNative(id, u"tail-unavailable"_s);
            if (tail->isEmpty()) {
                nativeSession_.reset();
                logNative(u"closed"_s, {{u"retained"_s, u"false"_s}});
                return;
            }
            s->rawRetained = *tail;
            replayNativeTail(s, mutations, valid, allowRearm);
        }));
}

// Discard

void LineCompatibilityCoordinator::discardNative(const QUuid& id, const QString& reason)
{
    auto session = nativeSession_;
    if (!session || session->opening.id != id || session->discarding)
        return;
    session->discarding = true;
    session->discarded = true;
    session->ending = true;
    // What the user typed must not vanish: the panel's text, the keys that reached neither the
    // panel nor LINE, and a chosen value that was not pasted go to the recovery notice.
    // Once pasted, the panel's text went into LINE (as the value or as typed): it is no longer the user's to lose.
    const QString shown = session->pasted ? QString() : panelText(session->snapshot);
    const QList<KeyEvent> retained = session->rawRetained;
    const QString unpasted = session->decision && session->decision->word == u"chosen"_s && !session->pasted
        ? session->decision->text
        : QString();
    const std::optional<std::pair<QUuid, int>> handed = session->handed;
    session->decision.reset();
    if (session->mutations)
        session->mutations->cancelForContextChange(false);
    session->panel->discard(id);
    session->snapshot.reset();
    session->rawRetained.clear();
    nativeSession_.reset();
    lastDiscardedNativeID_ = id;

    // The keys the tap still holds for the capture, taken before it is abandoned (the tap runs
    // both in order). A dropped request still answers, with nothing.
    struct Taken {
        QList<KeyEvent> events;
        std::function<void(const QList<KeyEvent>&)> answer;
        ~Taken() { answer(events); }
    };
    std::weak_ptr<int> alive = alive_;
    MainQueue* queue = &mainQueue_;
    auto taken = std::make_shared<Taken>();
    taken->answer = [this, alive, queue, shown, retained, unpasted](const QList<KeyEvent>& events) {
        queue->post([this, alive, shown, retained, unpasted, events] {
            if (!alive.lock() || !recoveryNotice_)
                return;
            const QString typed = typedText(retained + events, shown);
            if (recognisable(typed, triggers()))
                recoveryNotice_->addTyped(typed);
            recoveryNotice_->addNotInserted(unpasted);
        });
    };
    monitor_.performOwnedLINE([taken, id, handed](UnifiedInputTap& tap) {
        const LineNativeQueryCapture& capture = tap.nativeQuery;
        if (!capture.isOpen(id))
            return;
        if (capture.inFlight) {
            // The part of a batch the panel already took is in the panel's text.
            const int skip = handed && handed->first == capture.inFlight->id ? handed->second : 0;
            taken->events = capture.inFlight->events.mid(skip);
        }
        taken->events.append(capture.events);
    });
    monitor_.abandonNativeQuery(id, [](bool) {});
    logNative(u"discarded"_s, {{u"reason"_s, reason}});
}

void LineCompatibilityCoordinator::recoverNativeEvents(const QUuid& id, const QList<KeyEvent>& events)
{
    // A session still running hands these over with its own text when it is discarded; one already
    // discarded could not take them from the tap, so they are shown on their own.
    if (nativeSession_ && nativeSession_->opening.id == id) {
        nativeSession_->rawRetained.append(events);
        return;
    }
    if (lastDiscardedNativeID_ != id || !recoveryNotice_)
        return;
    const QString typed = typedText(events);
    if (recognisable(typed, triggers()))
        recoveryNotice_->addTyped(typed);
}

} // namespace pictokey
