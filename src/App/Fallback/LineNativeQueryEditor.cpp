#include "App/Fallback/LineNativeQueryEditor.h"

namespace pictokey {

namespace {

using DiagnosticEventType = LineNativeQueryPanel::Diagnostic::EventType;
using Ingress = LineNativeQueryPanel::Diagnostic::Ingress;
using Selector = LineNativeQueryPanel::Selector;

bool isReturnKey(int64_t keyCode)
{
    return keyCode == KeyCode::Return || keyCode == KeyCode::KeypadEnter;
}

// The command a key stands for when nothing is composed; Other for the rest.
Selector commandOf(int64_t keyCode)
{
    switch (keyCode) {
    case KeyCode::Return:
    case KeyCode::KeypadEnter: return Selector::InsertNewline;
    case KeyCode::Escape: return Selector::CancelOperation;
    case KeyCode::UpArrow: return Selector::MoveUp;
    case KeyCode::DownArrow: return Selector::MoveDown;
    default: return Selector::Other;
    }
}

DiagnosticEventType diagnosticTypeOf(EventType type)
{
    switch (type) {
    case EventType::KeyDown: return DiagnosticEventType::KeyDown;
    case EventType::KeyUp: return DiagnosticEventType::KeyUp;
    case EventType::FlagsChanged: return DiagnosticEventType::FlagsChanged;
    default: return DiagnosticEventType::None;
    }
}

} // namespace

LineNativeQueryPanel::Editor::Editor(std::shared_ptr<TextView> view) : view_(std::move(view))
{
    view_->setEditor(this);
}

LineNativeQueryPanel::Editor::~Editor()
{
    view_->setEditor(nullptr);
}

QString LineNativeQueryPanel::Editor::string() const
{
    return view_->string();
}

bool LineNativeQueryPanel::Editor::hasMarkedText() const
{
    return view_->markedRange().has_value();
}

EventFlags LineNativeQueryPanel::Editor::modifierFlag(int64_t keyCode)
{
    switch (keyCode) {
    case KeyCode::Shift:
    case KeyCode::RightShift: return EventFlag::Shift;
    case KeyCode::Control:
    case KeyCode::RightControl: return EventFlag::Control;
    case KeyCode::Option:
    case KeyCode::RightOption: return EventFlag::Option;
    case KeyCode::Command:
    case KeyCode::RightCommand: return EventFlag::Command;
    case KeyCode::CapsLock: return EventFlag::AlphaShift;
    case KeyCode::Function: return EventFlag::SecondaryFn;
    default: return 0;
    }
}

bool LineNativeQueryPanel::Editor::presses(const KeyEvent& event)
{
    if (event.type == EventType::FlagsChanged)
        return (event.flags & modifierFlag(event.keyCode)) != 0;
    return event.type == EventType::KeyDown;
}

// Diagnostics

void LineNativeQueryPanel::Editor::enterDiagnosticEvent(const KeyEvent& event)
{
    if (diagnostic)
        diagnosticEvents.append(diagnosticTypeOf(event.type));
}

void LineNativeQueryPanel::Editor::popDiagnosticEvent()
{
    if (diagnostic && !diagnosticEvents.isEmpty())
        diagnosticEvents.removeLast();
}

std::optional<LineNativeQueryPanel::DiagnosticStart>
LineNativeQueryPanel::Editor::startDiagnostic(Diagnostic::Kind kind) const
{
    if (!diagnostic)
        return std::nullopt;
    DiagnosticStart start;
    start.kind = kind;
    std::optional<uint64_t> delivery = diagnosticDeliverySequence;
    if (!diagnosticEvents.isEmpty()) {
        start.eventType = diagnosticEvents.last();
    } else if (!awaited_.empty()) {
        // Outside any key handling: the input method answering the oldest waiting key.
        start.eventType = awaited_.front().eventType;
        if (!delivery)
            delivery = awaited_.front().deliverySequence;
    }
    if (delivery) {
        start.deliverySequence = *delivery;
        start.ingress = Ingress::Fifo;
        start.insideDelivery = true;
    } else {
        start.deliverySequence = 0;
        start.insideDelivery = false;
        start.ingress =
            start.eventType == DiagnosticEventType::None ? Ingress::AsynchronousNative : Ingress::UnexpectedCocoa;
    }
    start.beforeUTF16Count = int(string().size());
    start.markedBefore = hasMarkedText();
    start.terminalBefore = isTerminal();
    return start;
}

LineNativeQueryPanel::DiagnosticFrame LineNativeQueryPanel::Editor::frameFor(const DiagnosticStart& start) const
{
    DiagnosticFrame frame;
    frame.deliverySequence = start.deliverySequence;
    frame.kind = start.kind;
    frame.eventType = start.eventType;
    frame.ingress = start.ingress;
    frame.insideDelivery = start.insideDelivery;
    frame.beforeUTF16Count = start.beforeUTF16Count;
    frame.afterUTF16Count = int(string().size());
    frame.markedBefore = start.markedBefore;
    frame.markedAfter = hasMarkedText();
    frame.terminalBefore = start.terminalBefore;
    frame.terminalAfter = isTerminal();
    return frame;
}

void LineNativeQueryPanel::Editor::closeDiagnostic(const std::optional<DiagnosticStart>& start)
{
    if (start && diagnostic)
        diagnostic(frameFor(*start));
    popDiagnosticEvent();
}

// Keys

void LineNativeQueryPanel::Editor::keyDown(const KeyEvent& event)
{
    const auto self = shared_from_this();
    handleKeyDown(event, Origin::Replayed, true, {});
}

void LineNativeQueryPanel::Editor::keyUp(const KeyEvent& event)
{
    const auto self = shared_from_this();
    handleRelease(event, Diagnostic::Kind::KeyUp, Origin::Replayed, true, {});
}

void LineNativeQueryPanel::Editor::flagsChanged(const KeyEvent& event)
{
    const auto self = shared_from_this();
    handleRelease(event, Diagnostic::Kind::FlagsChanged, Origin::Replayed, true, {});
}

void LineNativeQueryPanel::Editor::handleKeyDown(const KeyEvent& event, Origin origin, bool carriesSystemEvent,
                                                 const std::function<void()>& standard)
{
    ++depth_;
    enterDiagnosticEvent(event);
    const std::optional<DiagnosticStart> start = startDiagnostic(Diagnostic::Kind::KeyDown);
    ++physicalRevision;
    bool waits = false;
    if (isTerminal()) {
        lateNativeEvent(event, carriesSystemEvent);
    } else {
        const auto code = uint16_t(event.keyCode);
        const std::optional<uint16_t> savedKey = processingKey;
        const bool savedMarked = returnStartedMarked;
        std::function<void()> action;
        bool swallowed = false;
        if (isReturnKey(event.keyCode)) {
            const bool noneHeld = heldReturn.isEmpty();
            heldReturn.insert(code);
            // A repeat, or a second Return while one is down, reaches neither the input method nor the panel.
            swallowed = event.autorepeat || !noneHeld;
            if (!swallowed) {
                processingKey = code;
                returnStartedMarked = hasMarkedText();
                const uint64_t revision = physicalRevision;
                if (!(event.flags & EventFlag::ShiftControlOptionCommand) && returnStartedMarked) {
                    const std::weak_ptr<Editor> weak = weak_from_this();
                    action = prepareMarkedReturn(code, [weak, revision, code] {
                        const auto editor = weak.lock();
                        return editor && editor->physicalRevision == revision && editor->processingKey == code
                            && editor->returnStartedMarked;
                    });
                }
            }
        } else {
            processingKey = std::nullopt;
            returnStartedMarked = false;
        }
        if (!swallowed) {
            if (origin == Origin::Arrived) {
                if (standard)
                    standard();
            } else if (fallbackEvent) {
                if (!handleIME(*view_, event)) {
                    const Selector selector = commandOf(event.keyCode);
                    if (selector != Selector::Other)
                        doCommand(selector);
                    else
                        (*fallbackEvent)(*view_, event);
                }
            } else {
                waits = replay(event, Diagnostic::EventType::KeyDown, action, start);
            }
            if (!waits && action)
                action(); // after the input method has handled the key
        }
        processingKey = savedKey;
        returnStartedMarked = savedMarked;
    }
    if (waits)
        popDiagnosticEvent(); // its row is written with the answer
    else
        closeDiagnostic(start);
    --depth_;
    settleContext();
}

void LineNativeQueryPanel::Editor::handleRelease(const KeyEvent& event, Diagnostic::Kind kind, Origin origin,
                                                 bool carriesSystemEvent, const std::function<void()>& standard)
{
    ++depth_;
    enterDiagnosticEvent(event);
    const std::optional<DiagnosticStart> start = startDiagnostic(kind);
    if (kind == Diagnostic::Kind::FlagsChanged) {
        ++physicalRevision;
    } else {
        // The key up of the Return being processed does not count.
        if (!processingKey || *processingKey != event.keyCode)
            ++physicalRevision;
        heldReturn.remove(uint16_t(event.keyCode));
    }
    bool waits = false;
    if (isTerminal()) {
        lateNativeEvent(event, carriesSystemEvent);
    } else if (origin == Origin::Arrived) {
        if (standard)
            standard();
    } else {
        const auto type =
            kind == Diagnostic::Kind::KeyUp ? Diagnostic::EventType::KeyUp : Diagnostic::EventType::FlagsChanged;
        waits = replay(event, type, {}, start);
    }
    if (waits)
        popDiagnosticEvent();
    else
        closeDiagnostic(start);
    --depth_;
    settleContext();
}

bool LineNativeQueryPanel::Editor::replay(const KeyEvent& event, Diagnostic::EventType type,
                                          const std::function<void()>& action,
                                          const std::optional<DiagnosticStart>& start)
{
    const bool down = presses(event);
    // A release goes to the system only after its press did.
    if (!down && !postedDown_.remove(event.keyCode))
        return false;
    if (view_->answersLater() && type == Diagnostic::EventType::KeyDown && !hasMarkedText() && awaited_.empty()) {
        // Nothing is composed and nothing is on its way: the input method would hand the
        // key straight back, so a command is routed now.
        const Selector selector = commandOf(event.keyCode);
        if (selector != Selector::Other && (!isReturnKey(event.keyCode) || processingKey == event.keyCode)) {
            doCommand(selector);
            return false;
        }
    }
    Awaited entry;
    entry.id = nextAwaitedID_++;
    entry.keyCode = event.keyCode;
    entry.down = down;
    entry.eventType = type;
    entry.deliverySequence = diagnosticDeliverySequence;
    entry.processingKey = processingKey;
    entry.returnStartedMarked = returnStartedMarked;
    entry.action = action;
    entry.start = start;
    const uint64_t id = entry.id;
    awaited_.push_back(std::move(entry));
    if (!view_->handleKey(event)) {
        // It never reached the system: nothing will answer it.
        for (auto it = awaited_.begin(); it != awaited_.end(); ++it) {
            if (it->id == id) {
                awaited_.erase(it);
                break;
            }
        }
        if (start && diagnostic)
            diagnostic(frameFor(*start));
        return true;
    }
    if (down)
        postedDown_.insert(event.keyCode);
    if (!view_->answersLater())
        answerThrough(id); // the system answered while it handled the key
    return true;
}

void LineNativeQueryPanel::Editor::answer(Awaited entry)
{
    const std::optional<uint16_t> savedKey = processingKey;
    const bool savedMarked = returnStartedMarked;
    processingKey = entry.processingKey;
    returnStartedMarked = entry.returnStartedMarked;
    if (entry.action && !isTerminal())
        entry.action();
    processingKey = savedKey;
    returnStartedMarked = savedMarked;
    if (entry.start && diagnostic)
        diagnostic(frameFor(*entry.start));
}

void LineNativeQueryPanel::Editor::answerThrough(uint64_t id)
{
    bool any = false;
    while (!awaited_.empty() && awaited_.front().id <= id) {
        Awaited entry = std::move(awaited_.front());
        awaited_.pop_front();
        answer(std::move(entry));
        any = true;
    }
    if (any)
        answered();
}

std::optional<uint64_t> LineNativeQueryPanel::Editor::lastAwaitedDecidingKey() const
{
    for (auto it = awaited_.rbegin(); it != awaited_.rend(); ++it) {
        if (it->down && (isReturnKey(it->keyCode) || it->keyCode == KeyCode::Escape))
            return it->id;
    }
    return std::nullopt;
}

void LineNativeQueryPanel::Editor::settleContext()
{
    if (depth_ > 0)
        return;
    if (awaited_.empty()) {
        processingKey = std::nullopt;
        returnStartedMarked = false;
    } else {
        processingKey = awaited_.front().processingKey;
        returnStartedMarked = awaited_.front().returnStartedMarked;
    }
}

void LineNativeQueryPanel::Editor::keyArrived(const KeyEvent& event, bool carriesSystemEvent,
                                              const std::function<void()>& standardHandling)
{
    const auto self = shared_from_this();
    const bool down = presses(event);
    auto match = awaited_.end();
    for (auto it = awaited_.begin(); it != awaited_.end(); ++it) {
        if (it->keyCode == event.keyCode && it->down == down) {
            match = it;
            break;
        }
    }
    if (match == awaited_.end()) {
        // Not one of ours: the window system handed it over by itself.
        switch (event.type) {
        case EventType::KeyDown: handleKeyDown(event, Origin::Arrived, carriesSystemEvent, standardHandling); break;
        case EventType::KeyUp:
            handleRelease(event, Diagnostic::Kind::KeyUp, Origin::Arrived, carriesSystemEvent, standardHandling);
            break;
        case EventType::FlagsChanged:
            handleRelease(event, Diagnostic::Kind::FlagsChanged, Origin::Arrived, carriesSystemEvent, standardHandling);
            break;
        default: break;
        }
        return;
    }
    // The keys before it were kept by the input method: they are answered.
    const uint64_t id = match->id;
    while (!awaited_.empty() && awaited_.front().id != id) {
        Awaited entry = std::move(awaited_.front());
        awaited_.pop_front();
        answer(std::move(entry));
    }
    if (awaited_.empty()) {
        answered();
        return; // answering made the session go
    }
    Awaited entry = std::move(awaited_.front());
    awaited_.pop_front();
    // The input method handed it back: the view's own handling, in the key's context.
    ++depth_;
    const std::optional<uint16_t> savedKey = processingKey;
    const bool savedMarked = returnStartedMarked;
    const std::optional<uint64_t> savedDelivery = diagnosticDeliverySequence;
    processingKey = entry.processingKey;
    returnStartedMarked = entry.returnStartedMarked;
    diagnosticDeliverySequence = entry.deliverySequence;
    if (diagnostic)
        diagnosticEvents.append(entry.eventType);
    if (standardHandling)
        standardHandling();
    popDiagnosticEvent();
    diagnosticDeliverySequence = savedDelivery;
    processingKey = savedKey;
    returnStartedMarked = savedMarked;
    --depth_;
    answer(std::move(entry));
    settleContext();
    answered();
}

void LineNativeQueryPanel::Editor::doCommand(Selector selector, const std::function<void()>& perform)
{
    const auto self = shared_from_this();
    // A command raised while composing is the input method's, and a Return that began
    // while composing never confirms by itself.
    if (isTerminal() || hasMarkedText() || returnStartedMarked)
        return;
    switch (selector) {
    case Selector::DeleteBackward:
        view_->deleteBackward();
        nativeChanged();
        return;
    case Selector::InsertNewline:
    case Selector::MoveDown:
    case Selector::MoveUp:
    case Selector::CancelOperation: command(selector, processingKey); return;
    case Selector::Other: {
        const QString before = string();
        if (perform)
            perform();
        if (string() != before)
            nativeChanged();
        return;
    }
    }
}

void LineNativeQueryPanel::Editor::textInput(Diagnostic::Kind kind, const std::function<void()>& perform)
{
    const auto self = shared_from_this();
    const std::optional<DiagnosticStart> start = startDiagnostic(kind);
    ++nativeEditDepth;
    if (perform)
        perform();
    if (start && diagnostic)
        diagnostic(frameFor(*start));
    --nativeEditDepth;
    if (nativeEditDepth != 0)
        return;
    nativeChanged();
    // A Return that began with marked text is answered by the call that commits it.
    if (!awaited_.empty() && awaited_.front().action && !hasMarkedText()) {
        answerThrough(awaited_.front().id);
        settleContext();
    }
}

} // namespace pictokey
