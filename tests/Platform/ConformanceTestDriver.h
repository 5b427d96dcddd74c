#pragma once
// The test's side of a desktop backend: it starts a target application with a
// text field, types as the user and reads the field back through its own
// channel, so that the facilities under test are checked against the truth.
// Each backend's tests provide one (the simulated desktop here, the real X11
// desktop under tests/Desktop).
#include "Platform/Platform.h"

#include <QString>
#include <functional>

namespace pictokey::testing {

class DesktopDriver {
public:
    struct Target {
        int32_t pid = 0;
        QString bundleIdentifier;
    };

    virtual ~DesktopDriver() = default;
    virtual Platform& platform() = 0;
    // A frontmost application whose focused single-line field holds the text,
    // the caret at its end.
    virtual Target openTextField(const QString& text) = 0;
    // The user at the keyboard: text key by key on the current layout, or one key with modifiers.
    virtual void typeText(const QString& text) = 0;
    virtual void pressKey(int64_t keyCode, EventFlags modifiers = 0) = 0;
    // The field's contents as the target application sees them.
    virtual QString fieldText() = 0;
    virtual TextRange fieldSelection() = 0;
    // Lets the desktop run (deliveries, posted events) until the condition
    // holds or the time passes; whether it held.
    virtual bool waitUntil(const std::function<bool()>& condition, double seconds) = 0;
    // Whether the application gives rectangles for the field's characters at
    // all (a GTK 4 entry gives none: the backend must then say so, -25205).
    virtual bool fieldHasCharacterBounds() { return true; }
    // The test swallows a key it did not declare on purpose (a simulated desktop records every such swallow).
    virtual void expectUndeclaredSwallows() { }
};

} // namespace pictokey::testing
