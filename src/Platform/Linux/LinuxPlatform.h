#pragma once
#include "Platform/Platform.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace pictokey {

// The real desktop backend: an X11 session (Xlib, XTest, XRecord, XKB),
// AT-SPI for accessibility and Qt for the clipboard and screens.
class LinuxPlatform {
public:
    static constexpr const char* backendName = "linux";

    struct Options {
        QByteArray displayName;            // empty: $DISPLAY
        double accessibilityTimeout = 2.0; // the default messaging time-out, seconds
    };

    // The backend on this session, or null with the reason it cannot run here.
    static Platform::Attempt make(const Options& options);
    static Platform::Attempt make() { return make(Options{}); }

    // Registers "linux" with Platform::registerBackend. main() calls this
    // before choosing a backend (a static library drops self-registering objects).
    static void registerBackend();
};

} // namespace pictokey
