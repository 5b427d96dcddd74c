#pragma once
// Fcitx 5 driven through its controller on the session bus: the input method of
// the focused input context, whether that context is this program's (Fcitx
// keeps a state per input context, so a field of the program's own gets its
// input method selected once it has the focus), and selecting one. Other
// input-method frameworks are not driven: the control then says it does not run.
#include "Platform/InputMethodControl.h"

#include <memory>

namespace pictokey {

class LinuxInputMethodControl final : public InputMethodControl {
public:
    LinuxInputMethodControl();
    ~LinuxInputMethodControl() override;
    LinuxInputMethodControl(const LinuxInputMethodControl&) = delete;
    LinuxInputMethodControl& operator=(const LinuxInputMethodControl&) = delete;

    bool isRunning() override;
    bool canSelect(const QString& sourceID) override;
    std::optional<QString> currentInputMethod() override;
    bool ownsFocusedContext() override;
    bool hasOwnContext() override;
    bool select(const QString& sourceID) override;

    // Whether the focused input context is the named program's (its executable's file name),
    // and whether the program has any.
    bool focusedContextBelongsTo(const QString& program);
    bool hasContextOf(const QString& program);
    // Fcitx's listing of its input contexts (program, frontend, focus); none when it does not answer.
    std::optional<QString> inputContextListing();
    // Selects a Fcitx input method by its own name ("chewing", "keyboard-us") for the focused context.
    bool selectInputMethod(const QString& name);

    // The identifier of a Fcitx input method ("chewing" -> "org.fcitx.inputmethod.chewing"),
    // and back (none for other identifiers and for Fcitx's plain layouts, "keyboard-...").
    static QString identifier(const QString& inputMethod);
    static std::optional<QString> inputMethodName(const QString& sourceID);
    // Whether Fcitx's debug listing shows a focused input context of the named program.
    static bool listsFocusedContextOf(const QString& debugInfo, const QString& program);
    static bool listsContextOf(const QString& debugInfo, const QString& program);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace pictokey
