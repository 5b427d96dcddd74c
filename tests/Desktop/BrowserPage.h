#pragma once
// Browsers as target applications: Debian's Chromium and Firefox ESR, each with a
// fresh profile and kept off the network, showing one <textarea> on a loopback
// http page that this test process serves. The page reports its own value and
// selection back to the server whenever they change, so a test reads the
// field through the page, not through accessibility.
#include "Platform/Platform.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;

namespace pictokey::testing {

enum class Browser { Chromium, Firefox };
const char* browserName(Browser browser);

class BrowserPage {
public:
    // What the page said last: the textarea's value and selection (UTF-16 units).
    struct Report {
        QString text;
        TextRange selection;
        bool focused = false;
        int keys = 0; // key presses the page has seen
        qint64 sequence = -1;
    };

    // Serves the page with the text in its textarea (the caret at its end), starts the
    // browser on it and waits until the page reports the field focused and the
    // browser's focused element shows the text over accessibility; null with the reason.
    static std::unique_ptr<BrowserPage> open(Browser browser, Platform& platform, const QString& text,
                                             QString* whyNot = nullptr);
    // The same, but ready as soon as the page reports its field focused: the first question
    // over the bus about the page is the program's, as when a person starts the browser.
    static std::unique_ptr<BrowserPage> openUnasked(Browser browser, Platform& platform, const QString& text,
                                                    QString* whyNot = nullptr);
    // The browser as users start it, without accessibility switches, ready once the page reports its
    // field focused. Chromium's page is then not on the bus at all; Firefox starts its accessibility
    // only when first asked, after the page focused its field.
    static std::unique_ptr<BrowserPage> openAsUsersStartIt(Browser browser, Platform& platform, const QString& text,
                                                           QString* whyNot = nullptr);
    // The same page with a `contenteditable` block in place of the textarea: the text in its one
    // paragraph, the caret at its end. Ready once the paragraph at the editable block's caret shows
    // the text over accessibility.
    static std::unique_ptr<BrowserPage> openEditable(Browser browser, Platform& platform, const QString& text,
                                                     QString* whyNot = nullptr);
    // Chromium as users start it.
    static std::unique_ptr<BrowserPage> openWithoutAccessibility(Platform& platform, const QString& text,
                                                                 QString* whyNot = nullptr);
    ~BrowserPage();

    Browser browser() const { return browser_; }
    // The browser process that owns the window (and its accessible application).
    int32_t pid() const { return pid_; }
    // The page's last report (none before the first); reading runs the event loop once.
    std::optional<Report> read();
    QString text();
    // Presses (a key that changes nothing) until the page reports a key: a browser that has just
    // shown its page may not take keys yet.
    bool waitForKeys(const std::function<void()>& press);
    // Waits until the page reports this text (and, when given, a caret there).
    bool waitForText(const QString& expected, double seconds = 5.0, std::optional<int64_t> caret = std::nullopt);

private:
    BrowserPage() = default;
    enum class Start { Accessible, AccessibleUnasked, WithoutAccessibility };
    static std::unique_ptr<BrowserPage> start(Browser browser, Platform& platform, const QString& text, Start how,
                                              QString* whyNot, bool editable = false);
    void serve();

    Browser browser_ = Browser::Chromium;
    std::unique_ptr<QTcpServer> server_;
    QTemporaryDir profile_;
    QProcess process_;
    int32_t pid_ = 0;
    QString initial_;
    bool editable_ = false;
    std::optional<Report> last_;
};

} // namespace pictokey::testing
