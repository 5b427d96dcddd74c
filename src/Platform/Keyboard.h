#pragma once
#include "Platform/Geometry.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

// Event types, with the numbers the program's rules use.
enum class EventType : uint32_t {
    Null = 0,
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    RightMouseUp = 4,
    MouseMoved = 5,
    KeyDown = 10,
    KeyUp = 11,
    FlagsChanged = 12,
    OtherMouseDown = 25,
    OtherMouseUp = 26,
    TapDisabledByTimeout = 0xFFFFFFFE,
    TapDisabledByUserInput = 0xFFFFFFFF,
};
constexpr uint32_t toInt(EventType type)
{
    return static_cast<uint32_t>(type);
}
constexpr bool isMouseDown(EventType type)
{
    return type == EventType::LeftMouseDown || type == EventType::RightMouseDown || type == EventType::OtherMouseDown;
}
constexpr bool isTapDisabled(EventType type)
{
    return type == EventType::TapDisabledByTimeout || type == EventType::TapDisabledByUserInput;
}

// Modifier flags of an event (64 bits), with the bits the program's rules use.
using EventFlags = uint64_t;
namespace EventFlag {
inline constexpr EventFlags AlphaShift = 0x10000; // Caps Lock
inline constexpr EventFlags Shift = 0x20000;
inline constexpr EventFlags Control = 0x40000;
inline constexpr EventFlags Option = 0x80000;
inline constexpr EventFlags Command = 0x100000;
inline constexpr EventFlags NumericPad = 0x200000;
inline constexpr EventFlags Help = 0x400000;
inline constexpr EventFlags SecondaryFn = 0x800000; // Fn; arrow and navigation keys carry it by themselves
inline constexpr EventFlags NonCoalesced = 0x100;
// Device bits: which of the two keys of a modifier is down.
inline constexpr EventFlags LeftControlDevice = 0x1;
inline constexpr EventFlags LeftShiftDevice = 0x2;
inline constexpr EventFlags RightShiftDevice = 0x4;
inline constexpr EventFlags LeftCommandDevice = 0x8;
inline constexpr EventFlags RightCommandDevice = 0x10;
inline constexpr EventFlags LeftOptionDevice = 0x20;
inline constexpr EventFlags RightOptionDevice = 0x40;
inline constexpr EventFlags RightControlDevice = 0x2000;
// Masks.
inline constexpr EventFlags CommandOptionControl = Control | Option | Command;        // 0x1C0000
inline constexpr EventFlags Chord = CommandOptionControl | SecondaryFn;               // 0x9C0000
inline constexpr EventFlags ShiftControlOptionCommand = Shift | CommandOptionControl; // 0x1E0000
} // namespace EventFlag

// Virtual key codes: positions on a US (ANSI) keyboard, whatever the layout.
namespace KeyCode {
inline constexpr uint16_t A = 0, S = 1, D = 2, F = 3, H = 4, G = 5, Z = 6, X = 7, C = 8, V = 9;
inline constexpr uint16_t B = 11, Q = 12, W = 13, E = 14, R = 15, Y = 16, T = 17;
inline constexpr uint16_t Digit1 = 18, Digit2 = 19, Digit3 = 20, Digit4 = 21, Digit6 = 22, Digit5 = 23;
inline constexpr uint16_t Equal = 24, Digit9 = 25, Digit7 = 26, Minus = 27, Digit8 = 28, Digit0 = 29;
inline constexpr uint16_t RightBracket = 30, O = 31, U = 32, LeftBracket = 33, I = 34, P = 35;
inline constexpr uint16_t Return = 36, L = 37, J = 38, Quote = 39, K = 40, Semicolon = 41, Backslash = 42;
inline constexpr uint16_t Comma = 43, Slash = 44, N = 45, M = 46, Period = 47;
inline constexpr uint16_t Tab = 48, Space = 49, Grave = 50, Delete = 51, Escape = 53;
inline constexpr uint16_t RightCommand = 54, Command = 55, Shift = 56, CapsLock = 57, Option = 58, Control = 59;
inline constexpr uint16_t RightShift = 60, RightOption = 61, RightControl = 62, Function = 63;
inline constexpr uint16_t KeypadEnter = 76;
inline constexpr uint16_t Home = 115, PageUp = 116, ForwardDelete = 117, End = 119, PageDown = 121;
inline constexpr uint16_t LeftArrow = 123, RightArrow = 124, DownArrow = 125, UpArrow = 126;
} // namespace KeyCode
constexpr bool isArrowKey(int64_t keyCode)
{
    return keyCode >= 123 && keyCode <= 126;
}

// Integer fields of an event, by the numbers the program's rules use.
enum class EventField : uint32_t {
    KeyboardEventAutorepeat = 8,
    KeyboardEventKeycode = 9,
    KeyboardEventKeyboardType = 10,
    EventTargetUnixProcessID = 40,
    EventSourceUserData = 42,
    EventSourceStateID = 45,
};

// Where an event source takes its modifier state from.
enum class EventSourceStateID : int32_t {
    Private = -1,
    CombinedSession = 0,
    HIDSystem = 1,
};

// One keyboard or mouse event, as a tap sees it or a poster sends it.
struct KeyEvent {
    EventType type = EventType::KeyDown;
    int64_t keyCode = 0;
    EventFlags flags = 0;
    bool autorepeat = false;
    int32_t targetPid = 0;      // the process the event is aimed at (0 = not known)
    int64_t sourceUserData = 0; // marks the program's own synthesized events
    EventSourceStateID sourceStateID = EventSourceStateID::HIDSystem;
    QString text;         // the typed text (UTF-16); may be empty
    double timestamp = 0; // uptime seconds when the event was made
    Point location;       // mouse location, bottom-left origin (mouse events)
    // The key reached its window before the tap could take it: the tap's answer changes nothing.
    bool alreadyDelivered = false;

    bool operator==(const KeyEvent&) const = default;
    KeyEvent copy() const { return *this; }

    int64_t integerValueField(EventField field) const;
    void setIntegerValueField(EventField field, int64_t value);

    // The typed text read into room for maxLength UTF-16 units: the first
    // maxLength units, and the full length the event reports (which may be larger).
    struct UnicodeString {
        QString text;
        int actualLength = 0;
    };
    UnicodeString keyboardGetUnicodeString(int maxLength) const;
    void keyboardSetUnicodeString(const QString& value) { text = value; }
};

// Mask of event types a tap listens to.
using EventMask = uint64_t;
constexpr EventMask eventMaskBit(EventType type)
{
    return toInt(type) < 64 ? (EventMask(1) << toInt(type)) : 0;
}
namespace EventMasks {
// key down, key up, flags changed and the three mouse-down types
inline constexpr EventMask KeyboardMonitor = eventMaskBit(EventType::KeyDown) | eventMaskBit(EventType::KeyUp)
    | eventMaskBit(EventType::FlagsChanged) | eventMaskBit(EventType::LeftMouseDown)
    | eventMaskBit(EventType::RightMouseDown) | eventMaskBit(EventType::OtherMouseDown);
inline constexpr EventMask KeyEvents = eventMaskBit(EventType::KeyDown) | eventMaskBit(EventType::KeyUp);
} // namespace EventMasks

enum class EventTapLocation : uint32_t {
    HID = 0,
    Session = 1,
    AnnotatedSession = 2,
};
enum class EventTapPlacement : uint32_t {
    HeadInsert = 0,
    TailAppend = 1,
};
enum class EventTapOptions : uint32_t {
    Default = 0, // filtering: the callback may swallow declared keys
    ListenOnly = 1,
};

// What a tap callback answers for one event.
enum class TapAnswer {
    Pass,
    Swallow,
};

// A key a filtering tap may swallow: the key code with an exact combination of
// Shift, Control, Option and Command (other bits, Fn included, do not matter).
struct SwallowableKey {
    int64_t keyCode = 0;
    EventFlags modifiers = 0;
    bool operator==(const SwallowableKey&) const = default;
};
// The keys a filtering tap's owner may swallow, declared before it answers
// Swallow for them: a desktop can only take keys it reserved in advance. Key
// down and key up of a declared key are both covered. allKeys reserves the
// whole keyboard (while every key must be taken); it alone covers a modifier
// change, where the backend can take modifier keys. Mouse events are never
// swallowed.
struct SwallowableKeys {
    QList<SwallowableKey> keys;
    bool allKeys = false;
    // The same keys, in any order.
    bool operator==(const SwallowableKeys& other) const;

    static constexpr EventFlags relevantModifiers = EventFlag::ShiftControlOptionCommand;
    bool contains(int64_t keyCode, EventFlags flags) const;
    bool covers(const KeyEvent& event) const;
    // Every combination of the given keys with the given modifier combinations.
    static SwallowableKeys of(const QList<int64_t>& keyCodes, const QList<EventFlags>& modifierCombinations = {0});
    // The given keys with every combination of Shift, Control, Option and Command.
    static SwallowableKeys withAnyModifiers(const QList<int64_t>& keyCodes);
    SwallowableKeys& add(const SwallowableKeys& other);
};

// One running tap, created by an EventTapFactory on the calling thread's
// RunLoopThread; its callback runs on that thread only. Thread-safe otherwise.
class EventTap {
public:
    // Called on the tap's thread for each event of its mask, and with the two
    // tap-disabled types when the system turns the tap off. A listen-only tap's
    // answer is ignored.
    using Callback = std::function<TapAnswer(const KeyEvent& event)>;

    virtual ~EventTap() = default; // stops the tap
    virtual uint32_t tapID() const = 0;
    virtual bool isListenOnly() const = 0;
    virtual bool isValid() const = 0;   // false once stopped (or lost by the system)
    virtual bool isEnabled() const = 0; // false while disabled (by the owner or the system)
    virtual void setEnabled(bool enabled) = 0;
    virtual void stop() = 0; // any thread; no callback starts after it returns (a running one may finish)
    virtual void setSwallowableKeys(const SwallowableKeys& keys) = 0;
    virtual SwallowableKeys swallowableKeys() const = 0;
    // The tap's thread: calls done there once every event the tap has seen so far has gone
    // through the callback, keys that reached their windows before the newest swallowable keys
    // were taken included. A tap that hands each event over as it comes calls it at once.
    virtual void afterEventsSoFar(std::function<void()> done) { done(); }
};

// One entry of the system's list of taps.
struct EventTapInfo {
    uint32_t eventTapID = 0;
    EventTapLocation tapPoint = EventTapLocation::AnnotatedSession;
    EventTapOptions options = EventTapOptions::Default;
    EventMask eventsOfInterest = 0;
    int32_t tappingProcess = 0;
    int32_t processBeingTapped = 0; // 0: not bound to one process
    bool enabled = false;
    bool operator==(const EventTapInfo&) const = default;
};

struct EventTapSpec {
    EventTapLocation location = EventTapLocation::AnnotatedSession;
    EventTapPlacement placement = EventTapPlacement::TailAppend;
    EventTapOptions options = EventTapOptions::Default;
    EventMask mask = EventMasks::KeyboardMonitor;
};

class EventTapFactory {
public:
    virtual ~EventTapFactory() = default;
    // Must be called on a RunLoopThread (the tap is serviced by that thread's
    // loop). Null when the tap cannot be made or no RunLoopThread is current.
    // Stop the tap before its RunLoopThread is destroyed.
    virtual std::unique_ptr<EventTap> create(const EventTapSpec& tapSpec, EventTap::Callback callback) = 0;
    // The system's list of taps; nothing when it cannot be read.
    virtual std::optional<QList<EventTapInfo>> tapList() = 0;
    // Input Monitoring: whether key events may be observed; request asks the user.
    virtual bool preflightListenEventAccess() = 0;
    virtual bool requestListenEventAccess() = 0;
};

// The US (ANSI) layout by key position: the key code and Shift state that type
// a character, and back. Backends translate their own key codes through it.
namespace UsKeyboardLayout {
struct Key {
    uint16_t keyCode = 0;
    bool shift = false;
    bool operator==(const Key&) const = default;
};
std::optional<Key> keyFor(QChar character);
std::optional<QChar> character(int64_t keyCode, bool shift);
} // namespace UsKeyboardLayout

} // namespace pictokey
