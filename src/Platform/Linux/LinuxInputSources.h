#pragma once
#include "Platform/InputSources.h"

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>

namespace pictokey {

// Keyboard input sources of an X11 session: the XKB layout of the current
// group (us -> "com.apple.keylayout.US", others "org.xkb.keylayout.<layout>[.<variant>]"),
// or an input method engine when Fcitx 5 or IBus reports a non-keyboard one.
// Secure input is on while the focused accessible is a password field.
// The keymap, the layouts and the current group are kept until XKB reports
// a change of them. Any thread.
class LinuxInputSources final : public InputSources {
public:
    struct Options {
        QByteArray displayName;            // empty: $DISPLAY
        std::function<bool()> secureInput; // any thread
    };
    // Null (with the reason) when the display or its XKB extension is missing.
    static std::shared_ptr<LinuxInputSources> create(Options options, QString* whyNot = nullptr);
    ~LinuxInputSources() override;

    std::optional<InputSource> currentKeyboardInputSource() override;
    std::optional<InputSource> currentASCIICapableKeyboardLayout() override;
    std::optional<QString> translateKey(uint16_t keyCode, uint32_t modifierKeyState,
                                        const std::optional<InputSource>& layout = std::nullopt) override;
    bool isSecureEventInputEnabled() override;
    // Fcitx 5's controller: its focused input context is active (2) or passes keys through (1).
    std::optional<bool> isInputMethodActive() override;
    QStringList preferredLanguages() override;
    // The requests made on its X connection so far (benchmarks count round trips with it).
    uint64_t requestCount() const;

    // The identifier of an XKB layout code and variant.
    static QString layoutIdentifier(const QString& layout, const QString& variant);

private:
    struct Impl;
    explicit LinuxInputSources(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d_;
};

} // namespace pictokey
