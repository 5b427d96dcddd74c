#include "App/Fallback/LineNativeQueryPanel.h"

#include "App/Fallback/LineNativeQueryEditor.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const Log& diagnosticLogger()
{
    static const Log log(u"unified-input"_s);
    return log;
}

std::optional<LineNativeQueryPanel::Runtime>& liveRuntime()
{
    static std::optional<LineNativeQueryPanel::Runtime> runtime;
    return runtime;
}

// How often a hidden panel looks whether the keyboard went back, while the window system may still move it.
constexpr double hideCheckInterval = 0.01;

} // namespace

QString toString(LineNativeQueryPanel::CancelReason reason)
{
    using R = LineNativeQueryPanel::CancelReason;
    switch (reason) {
    case R::Escrow: return u"escrow"_s;
    case R::UserEscape: return u"userEscape"_s;
    case R::CloseButton: return u"closeButton"_s;
    case R::TriggerRemoved: return u"triggerRemoved"_s;
    case R::NoCandidates: return u"noCandidates"_s;
    case R::LostFocus: return u"lostFocus"_s;
    case R::Overflow: return u"overflow"_s;
    case R::SourceChanged: return u"sourceChanged"_s;
    case R::DeliveryFailed: return u"deliveryFailed"_s;
    }
    return {};
}

// Records

JsonValue LineNativeQueryPanel::Diagnostic::toJson() const
{
    JsonValue json = JsonValue::object();
    json["sequence"] = sequence;
    json["deliverySequence"] = deliverySequence;
    json["kind"] = int(kind);
    json["eventType"] = int(eventType);
    json["ingress"] = int(ingress);
    json["insideDelivery"] = insideDelivery;
    json["beforeUTF16Count"] = beforeUTF16Count;
    json["afterUTF16Count"] = afterUTF16Count;
    json["markedBefore"] = markedBefore;
    json["markedAfter"] = markedAfter;
    json["terminalBefore"] = terminalBefore;
    json["terminalAfter"] = terminalAfter;
    return json;
}

std::optional<LineNativeQueryPanel::Diagnostic> LineNativeQueryPanel::Diagnostic::fromJson(const JsonValue& json)
{
    const auto unsignedValue = [&](const char* key) -> std::optional<uint64_t> {
        const JsonValue* value = Json::member(json, key);
        if (!value || !value->is_number_integer()
            || (value->is_number_integer() && !value->is_number_unsigned() && value->get<int64_t>() < 0))
            return std::nullopt;
        return value->get<uint64_t>();
    };
    const auto sequence = unsignedValue("sequence");
    const auto deliverySequence = unsignedValue("deliverySequence");
    const auto kind = Json::integer(json, "kind");
    const auto eventType = Json::integer(json, "eventType");
    const auto ingress = Json::integer(json, "ingress");
    const auto insideDelivery = Json::boolean(json, "insideDelivery");
    const auto before = Json::integer(json, "beforeUTF16Count");
    const auto after = Json::integer(json, "afterUTF16Count");
    const auto markedBefore = Json::boolean(json, "markedBefore");
    const auto markedAfter = Json::boolean(json, "markedAfter");
    const auto terminalBefore = Json::boolean(json, "terminalBefore");
    const auto terminalAfter = Json::boolean(json, "terminalAfter");
    if (!sequence || !deliverySequence || !kind || !eventType || !ingress || !insideDelivery || !before || !after
        || !markedBefore || !markedAfter || !terminalBefore || !terminalAfter)
        return std::nullopt;
    const QList<int64_t> kinds = {10, 11, 12, 100, 101, 102};
    const QList<int64_t> eventTypes = {0, 10, 11, 12};
    if (!kinds.contains(*kind) || !eventTypes.contains(*eventType) || *ingress < 1 || *ingress > 3)
        return std::nullopt;
    Diagnostic row;
    row.sequence = *sequence;
    row.deliverySequence = *deliverySequence;
    row.kind = Kind(*kind);
    row.eventType = EventType(*eventType);
    row.ingress = Ingress(*ingress);
    row.insideDelivery = *insideDelivery;
    row.beforeUTF16Count = int(*before);
    row.afterUTF16Count = int(*after);
    row.markedBefore = *markedBefore;
    row.markedAfter = *markedAfter;
    row.terminalBefore = *terminalBefore;
    row.terminalAfter = *terminalAfter;
    return row;
}

LineNativeQueryPanel::Runtime LineNativeQueryPanel::Runtime::live()
{
    return liveRuntime().value_or(Runtime());
}

void LineNativeQueryPanel::Runtime::setLive(Runtime runtime)
{
    liveRuntime() = std::move(runtime);
}

// The panel

LineNativeQueryPanel::LineNativeQueryPanel(Search search) : LineNativeQueryPanel(std::move(search), Runtime::live()) { }

LineNativeQueryPanel::LineNativeQueryPanel(Search search, Runtime runtime)
    : LineNativeQueryPanel(std::move(search), std::move(runtime), Environment())
{ }

LineNativeQueryPanel::LineNativeQueryPanel(Search search, Runtime runtime, Environment environment)
    : mainQueue_(environment.mainQueue ? *environment.mainQueue : MainQueue::shared()),
      bundleIdentifier_(std::move(environment.bundleIdentifier)), runtime_(std::move(runtime)),
      search_(std::move(search))
{
    focusSettleTime_ = environment.focusSettleTime.value_or(runtime_.focusSettleTime);
}

LineNativeQueryPanel::~LineNativeQueryPanel() = default;

bool LineNativeQueryPanel::diagnosticsEnabled() const
{
    const QString identifier = bundleIdentifier_ ? *bundleIdentifier_ : Bundle::main().bundleIdentifier();
    return !identifier.isEmpty() && identifier == Bundle::releaseBundleIdentifier() + u".team-test"_s;
}

std::optional<uint32_t> LineNativeQueryPanel::windowNumber() const
{
    return panel_ ? panel_->windowNumber() : std::nullopt;
}

bool LineNativeQueryPanel::ownsKeyboard() const
{
    return sessionID_ && panel_ && editor_ && runtime_.ownsKeyboard(*panel_, editor_->view());
}

bool LineNativeQueryPanel::editorIsCurrent(const std::weak_ptr<Editor>& editor, const QUuid& id) const
{
    const auto strong = editor.lock();
    return strong && sessionID_ == id && editor_ == strong;
}

void LineNativeQueryPanel::installEditorClosures(const QUuid& id)
{
    Editor& editor = *editor_;
    const std::weak_ptr<int> alive = alive_;
    const std::weak_ptr<Editor> weakEditor = editor_;
    const auto current = [this, alive, weakEditor, id] { return alive.lock() && editorIsCurrent(weakEditor, id); };
    if (diagnosticsEnabled()) {
        editor.diagnostic = [this, current](const DiagnosticFrame& frame) {
            if (current())
                emitDiagnostic(frame);
        };
    }
    editor.isTerminal = [this, current] { return current() ? terminal_ : true; };
    editor.lateNativeEvent = [this, current, id](const KeyEvent& event, bool carriesSystemEvent) {
        if (current())
            captureLate(event, carriesSystemEvent, id);
    };
    editor.nativeChanged = [this, current] {
        if (current())
            textChanged();
    };
    editor.command = [this, current](Selector selector, std::optional<uint16_t> key) {
        if (current())
            command(selector, key);
    };
    editor.prepareMarkedReturn = [this, current](uint16_t key, std::function<bool()> stillCurrent) {
        return current() ? asciiMarkedReturnIntent(key, stillCurrent) : std::function<void()>();
    };
    editor.answered = [this, current, id] {
        if (current() && heldBack_ && !awaitsDecidingKey())
            releaseHold(id);
    };
}

bool LineNativeQueryPanel::begin(const QUuid& sessionID, Point anchor, const TriggerSet& triggers,
                                 const QString& originSourceID)
{
    if (delivering_ || !lateEscrow_.isEmpty() || !unconvertedLateEvents_.isEmpty() || (sessionID_ && !terminal_)
        || originSourceID.isEmpty())
        return refuse(u"busy"_s);
    const std::optional<QString> system = runtime_.currentSource();
    if (!system || *system != originSourceID)
        return refuse(system ? u"source-moved"_s : u"source-unknown"_s);
    if (panel_) {
        intentionalHide_ = true;
        runtime_.hide(*panel_);
    }
    sessionID_ = sessionID;
    originSourceID_ = originSourceID;
    triggers_ = triggers;
    revision_ = 0;
    ready_ = false;
    terminal_ = false;
    intentionalHide_ = false;
    frozenSnapshot_.reset();
    retainedSnapshot_.reset();
    matches_ = EmojiSearchResult();
    selected_ = 0;
    hasSeenTrigger_ = false;
    lateSequence_ = 0;
    heldBack_ = false;
    waitedOut_ = 0;
    lateEscrow_.clear();
    unconvertedLateEvents_.clear();

    std::shared_ptr<NativeContent> content;
    std::shared_ptr<NativePanel> window;
    editor_.reset();
    container_.reset();
    if (const std::shared_ptr<TextView> view = runtime_.makeTextView()) {
        editor_ = std::make_shared<Editor>(view);
        editor_->handleIME = runtime_.handleIME;
        editor_->fallbackEvent = runtime_.fallbackEvent;
        installEditorClosures(sessionID);
        content = runtime_.makeContent(*view);
    }
    if (content) {
        container_ = content;
        const std::weak_ptr<int> alive = alive_;
        container_->setClose([this, alive, sessionID] {
            if (alive.lock() && sessionID_ == sessionID)
                cancel(CancelReason::CloseButton);
        });
        window = runtime_.makePanel(Rect(anchor, Size{contentWidth, initialHeight}));
    }
    if (window) {
        panel_ = window;
        const std::weak_ptr<int> alive = alive_;
        const std::weak_ptr<NativePanel> weakWindow = window;
        // Notifications count only while they come from the current window.
        const auto fromCurrent = [this, alive, weakWindow] {
            const auto strong = weakWindow.lock();
            return alive.lock() && strong && strong == panel_;
        };
        panel_->setKeyObservers(
            [this, fromCurrent] {
                if (fromCurrent())
                    windowDidBecomeKey();
            },
            [this, fromCurrent] {
                if (fromCurrent())
                    windowDidResignKey();
            });
        panel_->setFocusReturnWindow(focusReturnWindow);
        panel_->setContentView(container_);
        render(); // no candidates: the empty height, kept on the screen
    }

    const bool built = editor_ && container_ && panel_;
    const bool prepared = built && runtime_.prepareSource(editor_->view(), originSourceID);
    if (prepared && runtime_.currentSource() == originSourceID) {
        runtime_.present(*panel_, editor_->view());
        tryReady(sessionID);
        if (!ready_ && !terminal_) {
            const std::weak_ptr<int> alive = alive_;
            const auto check = [this, alive, sessionID] {
                if (!alive.lock() || sessionID_ != sessionID || terminal_)
                    return;
                tryReady(sessionID);
                if (!ready_)
                    cancel(CancelReason::LostFocus);
            };
            if (focusSettleTime_ > 0)
                mainQueue_.postAfter(focusSettleTime_, check);
            else
                mainQueue_.post(check);
        }
        return !terminal_;
    }
    // Decided without a word, so that the next begin is accepted.
    terminal_ = true;
    intentionalHide_ = true;
    if (panel_)
        runtime_.hide(*panel_);
    return refuse(!built ? u"unbuilt"_s : !prepared ? u"unprepared"_s : u"source-moved"_s);
}

bool LineNativeQueryPanel::refuse(const QString& step) const
{
    diagnosticLogger().write(u"line-native-panel"_s, {{u"phase"_s, u"refused"_s}, {u"step"_s, step}});
    return false;
}

bool LineNativeQueryPanel::sourceMatches() const
{
    if (!editor_)
        return false;
    const std::optional<QString> system = runtime_.currentSource();
    const std::optional<QString> context = runtime_.contextSource(editor_->view());
    return system && context && *system == originSourceID_ && *context == originSourceID_;
}

void LineNativeQueryPanel::tryReady(const QUuid& id)
{
    if (sessionID_ != id || terminal_ || ready_ || !panel_ || !editor_)
        return;
    if (!runtime_.ownsKeyboard(*panel_, editor_->view()))
        return; // tried again when the window becomes key, and by begin's deferred check
    if (sourceMatches()) {
        ready_ = true;
        onReady(id);
    } else {
        cancel(CancelReason::SourceChanged);
    }
}

void LineNativeQueryPanel::windowDidBecomeKey()
{
    if (sessionID_)
        tryReady(*sessionID_);
}

void LineNativeQueryPanel::windowDidResignKey()
{
    resign();
}

void LineNativeQueryPanel::resign()
{
    if (intentionalHide_ || terminal_ || !sessionID_)
        return;
    const Snapshot s = freeze();
    ready_ = false;
    onUnexpectedResign(*sessionID_, s);
}

void LineNativeQueryPanel::deliver(const QUuid& sessionID, const QList<KeyEvent>& events,
                                   const std::function<void(int)>& completion)
{
    if (sessionID_ != sessionID || !ready_ || terminal_ || delivering_ || !editor_ || !panel_
        || !runtime_.ownsKeyboard(*panel_, editor_->view())) {
        completion(0);
        return;
    }
    if (!sourceMatches()) {
        cancel(CancelReason::SourceChanged);
        completion(0);
        return;
    }
    const std::weak_ptr<int> alive = alive_;
    delivering_ = true;
    int handed = int(events.size());
    for (int i = 0; i < events.size(); ++i) {
        if (sessionID_ != sessionID || terminal_) {
            handed = i;
            break;
        }
        if (!panel_ || !editor_ || !runtime_.ownsKeyboard(*panel_, editor_->view())) {
            resign(); // as if the window had said it lost the keyboard
            handed = i;
            break;
        }
        const std::optional<QString> system = runtime_.currentSource();
        const std::optional<QString> context = runtime_.contextSource(editor_->view());
        if (!system || !context || *system != originSourceID_ || *context != originSourceID_) {
            cancel(CancelReason::SourceChanged);
            handed = i;
            break;
        }
        // The captured events already are the system's key events: nothing to convert.
        const KeyEvent& event = events[i];
        if (Editor::presses(event) && awaitsDecidingKey()) {
            holdBack(sessionID);
            handed = i;
            break;
        }
        ++diagnosticDeliverySequence_;
        const std::shared_ptr<Editor> editor = editor_;
        const std::optional<uint64_t> previous = editor->diagnosticDeliverySequence;
        editor->diagnosticDeliverySequence = diagnosticDeliverySequence_;
        switch (event.type) {
        case EventType::KeyDown: editor->keyDown(event); break;
        case EventType::KeyUp: editor->keyUp(event); break;
        case EventType::FlagsChanged: editor->flagsChanged(event); break;
        default:
            if (!terminal_)
                cancel(CancelReason::DeliveryFailed); // the next event stops the loop
            break;
        }
        editor->diagnosticDeliverySequence = previous;
        if (!alive.lock()) {
            completion(i + 1); // the panel went inside a callback
            return;
        }
    }
    delivering_ = false;
    completion(handed);
}

bool LineNativeQueryPanel::awaitsDecidingKey() const
{
    const std::optional<uint64_t> pending = editor_ ? editor_->lastAwaitedDecidingKey() : std::nullopt;
    return pending && *pending > waitedOut_;
}

void LineNativeQueryPanel::holdBack(const QUuid& id)
{
    heldBack_ = true;
    const uint64_t waiting = editor_->lastAwaitedDecidingKey().value_or(0);
    diagnosticLogger().write(u"line-native-panel"_s,
                             {{u"phase"_s, u"held-back"_s}, {u"awaited"_s, QString::number(editor_->awaitedCount())}});
    const std::weak_ptr<int> alive = alive_;
    mainQueue_.postAfter(answerWait, [this, alive, id, waiting] {
        if (!alive.lock() || sessionID_ != id)
            return;
        // The input method kept the key without a word (an Escape that only ended a composition):
        // a later key's answer will answer it too.
        waitedOut_ = std::max(waitedOut_, waiting);
        if (heldBack_ && !awaitsDecidingKey())
            releaseHold(id);
    });
}

void LineNativeQueryPanel::releaseHold(const QUuid& id)
{
    heldBack_ = false;
    // Posted: the answer may come in the middle of the text view's own handling.
    const std::weak_ptr<int> alive = alive_;
    mainQueue_.post([this, alive, id] {
        if (alive.lock() && sessionID_ == id && !terminal_ && !heldBack_)
            onDeliverable(id);
    });
}

LineNativeQueryPanel::Snapshot LineNativeQueryPanel::nativeSnapshot() const
{
    Snapshot s;
    s.revision = revision_;
    if (!editor_)
        return s;
    s.literal = editor_->string();
    s.retainedOwnText = s.literal;
    if (const std::optional<TextRange> marked = editor_->view().markedRange()) {
        const int64_t length = s.literal.size();
        if (marked->location != notFoundLocation && marked->isWellFormed() && marked->location <= length
            && marked->end() <= length)
            s.committedLiteral = QString(s.literal).remove(qsizetype(marked->location), qsizetype(marked->length));
        s.hasMarkedText = true;
    } else {
        s.committedLiteral = s.literal;
    }
    return s;
}

LineNativeQueryPanel::Snapshot LineNativeQueryPanel::freeze()
{
    const Snapshot s = retainedSnapshot_ ? *retainedSnapshot_ : nativeSnapshot();
    if (!frozenSnapshot_)
        frozenSnapshot_ = s;
    terminal_ = true;
    retainedSnapshot_ = s;
    return s;
}

void LineNativeQueryPanel::cancel(CancelReason reason)
{
    if (terminal_ || !sessionID_)
        return;
    const Snapshot s = freeze();
    ready_ = false;
    onCancel(*sessionID_, s, reason);
}

void LineNativeQueryPanel::hideAndResign(const QUuid& sessionID, const std::function<void(bool)>& completion)
{
    if (sessionID_ != sessionID || !panel_) {
        completion(false);
        return;
    }
    freeze();
    intentionalHide_ = true;
    ready_ = false;
    runtime_.hide(*panel_);
    if (runtime_.isHidden(*panel_)) {
        completion(true);
        return;
    }
    finishHide(sessionID, completion, mainQueue_.clock().uptime() + focusSettleTime_);
}

void LineNativeQueryPanel::finishHide(const QUuid& id, const std::function<void(bool)>& completion, double deadline)
{
    const std::weak_ptr<int> alive = alive_;
    const std::weak_ptr<NativePanel> window = panel_;
    const auto step = [this, alive, window, id, completion, deadline] {
        const auto strong = window.lock();
        if (!alive.lock() || !strong || sessionID_ != id) {
            completion(false);
            return;
        }
        const bool hidden = runtime_.isHidden(*strong);
        if (hidden || mainQueue_.clock().uptime() >= deadline)
            completion(hidden);
        else
            finishHide(id, completion, deadline); // the window system is still moving the keyboard
    };
    if (focusSettleTime_ > 0)
        mainQueue_.postAfter(hideCheckInterval, step);
    else
        mainQueue_.post(step);
}

void LineNativeQueryPanel::discard(const QUuid& sessionID)
{
    if (sessionID_ != sessionID)
        return;
    freeze();
    ready_ = false;
    intentionalHide_ = true;
    heldBack_ = false;
    sessionID_.reset();
    if (editor_)
        editor_->view().setEditable(false);
    if (panel_) {
        panel_->setAcceptsNativeKey(false);
        runtime_.hide(*panel_);
        panel_->setContentView(nullptr);
    }
    if (editor_)
        editor_->view().setString(QString());
    editor_.reset();
    container_.reset();
    frozenSnapshot_.reset();
    retainedSnapshot_.reset();
    lateEscrow_.clear();
    unconvertedLateEvents_.clear();
    matches_ = EmojiSearchResult();
}

void LineNativeQueryPanel::captureLate(const KeyEvent& event, bool carriesSystemEvent, const QUuid& sessionID)
{
    ++lateSequence_;
    if (carriesSystemEvent) {
        const KeyEvent copy = event.copy();
        if (!onLateCapturedEvent(sessionID, copy, lateSequence_))
            lateEscrow_.append(LateCapturedEvent{lateSequence_, copy});
    } else {
        unconvertedLateEvents_.append(event);
    }
    if (panel_) {
        intentionalHide_ = true;
        runtime_.hide(*panel_);
    }
    onLateNativeSnapshot(sessionID, retainedSnapshot_ ? *retainedSnapshot_ : nativeSnapshot());
}

void LineNativeQueryPanel::lateText()
{
    if (!sessionID_ || !editor_)
        return;
    const Snapshot now = nativeSnapshot();
    const std::optional<Snapshot> base = retainedSnapshot_ ? retainedSnapshot_ : frozenSnapshot_;
    if (!base || now.literal == base->literal)
        return;
    if (now.literal.startsWith(base->retainedOwnText)) {
        // The decided text has only been extended.
        ++revision_;
        Snapshot extended;
        extended.revision = revision_;
        extended.literal = now.literal;
        extended.committedLiteral = base->hasMarkedText ? base->committedLiteral : now.committedLiteral;
        extended.retainedOwnText = now.literal;
        extended.hasMarkedText = base->hasMarkedText || now.hasMarkedText;
        retainedSnapshot_ = extended;
    }
    onLateNativeSnapshot(*sessionID_, retainedSnapshot_ ? *retainedSnapshot_ : nativeSnapshot());
}

void LineNativeQueryPanel::emitDiagnostic(const DiagnosticFrame& frame)
{
    if (!diagnosticsEnabled())
        return;
    ++diagnosticSequence_;
    const auto flag = [](bool value) { return value ? u"true"_s : u"false"_s; };
    diagnosticLogger().write(u"line-native-ledger"_s,
                             {{u"seq"_s, QString::number(diagnosticSequence_)},
                              {u"delivery_seq"_s, QString::number(frame.deliverySequence)},
                              {u"kind"_s, QString::number(int(frame.kind))},
                              {u"event_type"_s, QString::number(int(frame.eventType))},
                              {u"ingress"_s, QString::number(int(frame.ingress))},
                              {u"inside_delivery"_s, flag(frame.insideDelivery)},
                              {u"before_utf16"_s, QString::number(frame.beforeUTF16Count)},
                              {u"after_utf16"_s, QString::number(frame.afterUTF16Count)},
                              {u"marked_before"_s, flag(frame.markedBefore)},
                              {u"marked_after"_s, flag(frame.markedAfter)},
                              {u"terminal_before"_s, flag(frame.terminalBefore)},
                              {u"terminal_after"_s, flag(frame.terminalAfter)}});
}

} // namespace pictokey
