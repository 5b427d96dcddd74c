#pragma once
#include <QString>

namespace pictokey {

// A Chromium-based browser that shows only its frame: it was started without the switch that turns its pages'
// accessibility on, and switching the desktop's accessibility on later does not change that (its pages stay
// closed until it is started again with the switch). Which browser, and the one line that fixes it.
struct BrowserAccessibilityHint {
    QString name; // as the desktop names the browser ("Chromium")
    QString fix;  // a command line to run

    bool operator==(const BrowserAccessibilityHint&) const = default;

    // Debian's Chromium reads its switches from /etc/chromium.d: one line there, once. Any other browser is
    // started with the switch (its program as it runs now, when known).
    static BrowserAccessibilityHint forBrowser(const QString& bundleIdentifier, const QString& name,
                                               const QString& executablePath);

    // The terminal's line (in English, as every line there), with the command on a line of its own.
    QString terminalLine() const;
    // The setup guide's words in the interface language, before the command.
    QString guideText() const;
};

} // namespace pictokey
