#include "Platform/InputSources.h"

#include "Foundation/EnumText.h"

#include <array>

namespace pictokey {

QString toString(InputSourceType type)
{
    switch (type) {
    case InputSourceType::KeyboardLayout: return QStringLiteral("TISTypeKeyboardLayout");
    case InputSourceType::KeyboardInputMode: return QStringLiteral("TISTypeKeyboardInputMode");
    case InputSourceType::KeyboardInputMethodWithoutModes:
        return QStringLiteral("TISTypeKeyboardInputMethodWithoutModes");
    case InputSourceType::KeyboardInputMethodModeEnabled:
        return QStringLiteral("TISTypeKeyboardInputMethodModeEnabled");
    case InputSourceType::Other: return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

std::optional<InputSourceType> inputSourceTypeFromString(const QString& text)
{
    static constexpr std::array types{InputSourceType::KeyboardLayout, InputSourceType::KeyboardInputMode,
                                      InputSourceType::KeyboardInputMethodWithoutModes,
                                      InputSourceType::KeyboardInputMethodModeEnabled, InputSourceType::Other};
    return enumFromString(types, text);
}

} // namespace pictokey
