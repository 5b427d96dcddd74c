// The notice for a Chromium-based browser that shows none of its pages: which fix each browser gets, and the
// words of the terminal and of the setup guide in both languages.
#include "App/Shell/BrowserAccessibilityHint.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

const QString debianLine =
    u"echo 'export CHROMIUM_FLAGS=\"$CHROMIUM_FLAGS --force-renderer-accessibility\"' | sudo tee /etc/chromium.d/accessibility"_s;

TEST(BrowserAccessibilityHint, EachBrowserGetsItsOneLineFix)
{
    struct Case {
        const char* name;
        QString bundleIdentifier;
        QString shownName;
        QString executable;
        BrowserAccessibilityHint expected;
    };
    const Case cases[] = {
        {"Debian's Chromium: its switches file",
         u"org.chromium.Chromium"_s,
         u"Chromium"_s,
         u"/usr/lib/chromium/chromium"_s,
         {u"Chromium"_s, debianLine}},
        {"another browser: its program with the switch",
         u"com.google.Chrome"_s,
         u"Google Chrome"_s,
         u"/opt/google/chrome/chrome"_s,
         {u"Google Chrome"_s, u"/opt/google/chrome/chrome --force-renderer-accessibility"_s}},
        {"a path a shell would split is quoted",
         u"com.brave.Browser"_s,
         u"Brave"_s,
         u"/opt/my apps/brave's"_s,
         {u"Brave"_s, u"'/opt/my apps/brave'\\''s' --force-renderer-accessibility"_s}},
        {"no program known: the switch alone",
         u"com.vivaldi.Vivaldi"_s,
         u""_s,
         u""_s,
         {u"com.vivaldi.Vivaldi"_s, u"--force-renderer-accessibility"_s}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BrowserAccessibilityHint::forBrowser(c.bundleIdentifier, c.shownName, c.executable), c.expected)
            << c.name;
    }
}

TEST(BrowserAccessibilityHint, TheTerminalAndTheGuideNameTheBrowserAndItsFixInEitherLanguage)
{
    const BrowserAccessibilityHint chromium{u"Chromium"_s, debianLine};
    EXPECT_EQ(chromium.terminalLine(),
              u"browser: Chromium shows Pictokey nothing of its pages: it was started without accessibility for them, "
              "and restarting it as before is not enough. Run this once, then restart Chromium:\n  "_s
                  + debianLine);
    const BrowserAccessibilityHint chrome{u"Google Chrome"_s,
                                          u"/opt/google/chrome/chrome --force-renderer-accessibility"_s};
    EXPECT_TRUE(chrome.terminalLine().endsWith(u"Start it again with the switch:\n  "_s + chrome.fix));

    L10n::configure(u"en"_s, Bundle::main());
    EXPECT_EQ(chromium.guideText(),
              u"Chromium was started without accessibility for its pages, so Pictokey cannot "
              "read them. Run this line once, then restart Chromium:"_s);
    EXPECT_EQ(chrome.guideText(),
              u"Google Chrome was started without accessibility for its pages, so Pictokey cannot "
              "read them. Start it again with this line:"_s);
    L10n::configure(u"zh-Hant"_s, Bundle::main());
    EXPECT_EQ(
        chromium.guideText(),
        u"Chromium 啟動時沒有開啟網頁的輔助使用，Pictokey 讀不到它的網頁。請執行下面這行一次，再重新啟動 Chromium："_s);
    EXPECT_EQ(chrome.guideText(),
              u"Google Chrome 啟動時沒有開啟網頁的輔助使用，Pictokey 讀不到它的網頁。請用下面這行重新啟動它："_s);
}

} // namespace
