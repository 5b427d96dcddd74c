#include "Platform/InputSources.h"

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
    for (auto type : {InputSourceType::KeyboardLayout, InputSourceType::KeyboardInputMode,
                      InputSourceType::KeyboardInputMethodWithoutModes,
                      InputSourceType::KeyboardInputMethodModeEnabled, InputSourceType::Other}) {
        if (toString(type) == text)
            return type;
    }
    return std::nullopt;
}

} // namespace pictokey
