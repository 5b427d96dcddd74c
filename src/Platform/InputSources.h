#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace pictokey {

// The kinds of keyboard input source the program tells apart.
enum class InputSourceType {
    KeyboardLayout,    // a plain layout: keys type characters directly
    KeyboardInputMode, // a mode of an input method
    KeyboardInputMethodWithoutModes,
    KeyboardInputMethodModeEnabled,
    Other,
};
QString toString(InputSourceType type); // "TISTypeKeyboardLayout", ...
std::optional<InputSourceType> inputSourceTypeFromString(const QString& text);

struct InputSource {
    QString identifier; // e.g. "com.apple.keylayout.US"
    InputSourceType type = InputSourceType::KeyboardLayout;
    QString localizedName;
    bool isASCIICapable = true;
    bool operator==(const InputSource&) const = default;
    bool isKeyboardLayout() const { return type == InputSourceType::KeyboardLayout; }
};

// Modifier key state for key translation: the classic modifier bits shifted
// right by 8 (Command 1, Shift 2, Caps Lock 4, Option 8, Control 16).
namespace ModifierKeyState {
inline constexpr uint32_t Command = 1;
inline constexpr uint32_t Shift = 2;
inline constexpr uint32_t AlphaLock = 4;
inline constexpr uint32_t Option = 8;
inline constexpr uint32_t Control = 16;
} // namespace ModifierKeyState

class InputSources {
public:
    virtual ~InputSources() = default;
    virtual std::optional<InputSource> currentKeyboardInputSource() = 0;
    // The layout in use for keys (the layout an input method types through).
    virtual std::optional<InputSource> currentASCIICapableKeyboardLayout() = 0;
    // What a key types, key action "down", through a layout (the current
    // ASCII-capable one when none is given): up to 4 UTF-16 units; nothing when
    // the translation fails or there is no such layout.
    virtual std::optional<QString> translateKey(uint16_t keyCode, uint32_t modifierKeyState,
                                                const std::optional<InputSource>& layout = std::nullopt) = 0;
    // While on, no keyboard event reaches any tap (a password field has focus).
    virtual bool isSecureEventInputEnabled() = 0;
    // Whether the current input method's input context is active (it may compose);
    // false when it says it passes keys straight through; none when it cannot tell.
    virtual std::optional<bool> isInputMethodActive() { return std::nullopt; }
    virtual QStringList preferredLanguages() = 0;
};

} // namespace pictokey
