#pragma once
#include <QString>
#include <optional>

namespace pictokey {

// The input-method framework of the session, driven for the program's own text
// fields: which input method the focused input context uses, whether that context
// is one of this program's, and selecting one. Input methods are named by the
// identifiers InputSources gives them. Main thread.
class InputMethodControl {
public:
    virtual ~InputMethodControl() = default;
    // Whether the framework runs now.
    virtual bool isRunning() = 0;
    // Whether the source is one of the framework's input methods that can be selected.
    virtual bool canSelect(const QString& sourceID) = 0;
    // The input method of the focused input context; none when the framework does not
    // run, nothing has the focus, or it uses a plain layout.
    virtual std::optional<QString> currentInputMethod() = 0;
    // Whether the focused input context belongs to this process.
    virtual bool ownsFocusedContext() = 0;
    // Whether the framework knows an input context of this process at all.
    virtual bool hasOwnContext() = 0;
    // Selects the input method for the focused input context; false when refused.
    virtual bool select(const QString& sourceID) = 0;
};

} // namespace pictokey
