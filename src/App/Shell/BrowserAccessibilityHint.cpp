#include "App/Shell/BrowserAccessibilityHint.h"

#include "Data/L10n.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const QString debianChromium = u"org.chromium.Chromium"_s;
const QString accessibilitySwitch = u"--force-renderer-accessibility"_s;

} // namespace

BrowserAccessibilityHint BrowserAccessibilityHint::forBrowser(const QString& bundleIdentifier, const QString& name,
                                                              const QString& executablePath)
{
    BrowserAccessibilityHint hint;
    hint.name = name.isEmpty() ? bundleIdentifier : name;
    if (bundleIdentifier == debianChromium) {
        hint.fix = u"echo 'export CHROMIUM_FLAGS=\"$CHROMIUM_FLAGS "_s + accessibilitySwitch
            + u"\"' | sudo tee /etc/chromium.d/accessibility"_s;
    } else {
        // Quoted for a shell when the path holds anything but plain characters.
        QString program = executablePath;
        const bool plain = !program.isEmpty() && std::all_of(program.cbegin(), program.cend(), [](QChar c) {
            return c.isLetterOrNumber() || u"/._-+"_s.contains(c);
        });
        if (!program.isEmpty() && !plain)
            program = u"'"_s + program.replace(u"'"_s, u"'\\''"_s) + u"'"_s;
        hint.fix = program.isEmpty() ? accessibilitySwitch : program + u' ' + accessibilitySwitch;
    }
    return hint;
}

QString BrowserAccessibilityHint::terminalLine() const
{
    const bool debian = fix.startsWith(u"echo "_s);
    return u"browser: %1 shows Pictokey nothing of its pages: it was started without accessibility for them, "
           "and restarting it as before is not enough. %2\n  %3"_s.arg(
               name, debian ? u"Run this once, then restart %1:"_s.arg(name) : u"Start it again with the switch:"_s,
               fix);
}

QString BrowserAccessibilityHint::guideText() const
{
    if (fix.startsWith(u"echo "_s))
        return L10n::tr(
            u"%@ 啟動時沒有開啟網頁的輔助使用，Pictokey 讀不到它的網頁。請執行下面這行一次，再重新啟動 %@："_s, name,
            name);
    return L10n::tr(u"%@ 啟動時沒有開啟網頁的輔助使用，Pictokey 讀不到它的網頁。請用下面這行重新啟動它："_s, name);
}

} // namespace pictokey
