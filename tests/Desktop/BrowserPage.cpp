#include "BrowserPage.h"

#include "ChildProcess.h"
#include "DesktopFixture.h"

#include "App/Inline/EmbeddedCaret.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

namespace pictokey::testing {

namespace {

// The page: one field holding the initial text with the caret at its end. Every change of its
// text, selection, focus or count of keys pressed is posted back in order (a sequence number orders the posts).
const char* const pageTemplate = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>pictokey page</title></head>
<body style="margin:0">
@FIELD@
<script>
const area = document.getElementById('area');
@SETUP@
let sequence = 0, last = '', keys = 0;
function report(always) {
  const state = JSON.stringify(Object.assign(fieldState(),
                               {focused: document.hasFocus() && document.activeElement === area, keys: keys}));
  if (!always && state === last) return;
  last = state;
  const body = JSON.stringify({sequence: ++sequence, state: JSON.parse(state)});
  fetch('/report', {method: 'POST', body: body}).catch(() => {});
}
document.addEventListener('keydown', () => { ++keys; report(false); }, true);
for (const name of ['input', 'select', 'keyup', 'focus', 'blur']) area.addEventListener(name, () => report(false));
document.addEventListener('selectionchange', () => report(false));
setInterval(() => report(false), 20);
setInterval(() => report(true), 500);
report(true);
</script></body></html>
)";

// A textarea.
const char* const textareaField = R"(<textarea id="area" style="width:90vw;height:60vh;font-size:20px"></textarea>)";
const char* const textareaSetup = R"(area.value = INITIAL;
area.focus();
area.setSelectionRange(area.value.length, area.value.length);
function fieldState() { return {text: area.value, start: area.selectionStart, end: area.selectionEnd}; })";

// A `contenteditable` block with the text in its one paragraph; offsets count in the block's text.
const char* const editableField = R"(<div id="area" contenteditable="true" )"
                                  R"(style="width:90vw;height:60vh;font-size:20px;white-space:pre-wrap"><p></p></div>)";
const char* const editableSetup = R"(area.firstChild.textContent = INITIAL;
area.focus();
const caret = document.createRange();
caret.selectNodeContents(area.firstChild);
caret.collapse(false);
getSelection().removeAllRanges();
getSelection().addRange(caret);
function offset(node, at) {
  const before = document.createRange();
  before.selectNodeContents(area);
  before.setEnd(node, at);
  return before.toString().length;
}
function fieldState() {
  const s = getSelection();
  const inside = s.rangeCount > 0 && area.contains(s.getRangeAt(0).startContainer);
  return {text: area.textContent,
          start: inside ? offset(s.getRangeAt(0).startContainer, s.getRangeAt(0).startOffset) : 0,
          end: inside ? offset(s.getRangeAt(0).endContainer, s.getRangeAt(0).endOffset) : 0};
})";

QByteArray httpResponse(int status, const QByteArray& type, const QByteArray& body)
{
    const QByteArray reason = status == 200 ? "OK" : status == 204 ? "No Content" : "Not Found";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nCache-Control: no-store"
        + "\r\nConnection: close\r\n\r\n" + body;
}

// Preferences that keep Firefox off the network and out of its first-run pages; accessibility on
// from the start where asked.
const char* const firefoxAccessibility = "user_pref(\"accessibility.force_disabled\", -1);\n";
const char* const firefoxPreferences = R"(user_pref("app.normandy.enabled", false);
user_pref("app.update.auto", false);
user_pref("app.update.enabled", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.discovery.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.ping-centre.telemetry", false);
user_pref("browser.region.network.url", "");
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.search.geoip.url", "");
user_pref("browser.search.update", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.startup.page", 0);
user_pref("browser.tabs.warnOnClose", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("media.gmp-manager.url", "");
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("services.settings.server", "http://127.0.0.1:9/");
user_pref("toolkit.startup.max_resumed_crashes", -1);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
)";

// Whether the process is the one started or one of its descendants (a launcher script may
// hand over to the browser's own binary).
bool startedBy(int32_t pid, qint64 started)
{
    for (int depth = 0; pid > 1 && depth < 8; ++depth) {
        if (pid == started)
            return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // The parent follows the command name, which is in parentheses and may hold spaces.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2)
            return false;
        pid = fields.at(1).toInt();
    }
    return false;
}

} // namespace

const char* browserName(Browser browser)
{
    return browser == Browser::Chromium ? "Chromium" : "Firefox";
}

std::unique_ptr<BrowserPage> BrowserPage::open(Browser browser, Platform& platform, const QString& text,
                                               QString* whyNot)
{
    return start(browser, platform, text, Start::Accessible, whyNot);
}

std::unique_ptr<BrowserPage> BrowserPage::openUnasked(Browser browser, Platform& platform, const QString& text,
                                                      QString* whyNot)
{
    return start(browser, platform, text, Start::AccessibleUnasked, whyNot);
}

std::unique_ptr<BrowserPage> BrowserPage::openEditable(Browser browser, Platform& platform, const QString& text,
                                                       QString* whyNot)
{
    return start(browser, platform, text, Start::Accessible, whyNot, true);
}

std::unique_ptr<BrowserPage> BrowserPage::openWithoutAccessibility(Platform& platform, const QString& text,
                                                                   QString* whyNot)
{
    return start(Browser::Chromium, platform, text, Start::WithoutAccessibility, whyNot);
}

std::unique_ptr<BrowserPage> BrowserPage::openAsUsersStartIt(Browser browser, Platform& platform, const QString& text,
                                                             QString* whyNot)
{
    return start(browser, platform, text, Start::WithoutAccessibility, whyNot);
}

std::unique_ptr<BrowserPage> BrowserPage::start(Browser browser, Platform& platform, const QString& text, Start how,
                                                QString* whyNot, bool editable)
{
    const bool accessible = how != Start::WithoutAccessibility;
    auto fail = [&](const QString& reason) {
        if (whyNot)
            *whyNot = reason;
        return nullptr;
    };
    const QString executable =
        QStandardPaths::findExecutable(browser == Browser::Chromium ? "chromium" : "firefox-esr");
    if (executable.isEmpty())
        return fail(QStringLiteral("%1 is not installed").arg(QLatin1String(browserName(browser))));
    std::unique_ptr<BrowserPage> page(new BrowserPage);
    page->browser_ = browser;
    page->initial_ = text;
    page->editable_ = editable;
    if (!page->profile_.isValid())
        return fail(QStringLiteral("no temporary profile folder"));
    page->server_ = std::make_unique<QTcpServer>();
    if (!page->server_->listen(QHostAddress::LocalHost, 0))
        return fail(QStringLiteral("the page cannot be served"));
    BrowserPage* self = page.get();
    QObject::connect(page->server_.get(), &QTcpServer::newConnection, page->server_.get(), [self] { self->serve(); });
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(page->server_->serverPort());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (accessible) {
        env.insert(QStringLiteral("GNOME_ACCESSIBILITY"), QStringLiteral("1"));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
    }
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QStringList arguments;
    if (browser == Browser::Chromium) {
        arguments = {QStringLiteral("--no-first-run"),
                     QStringLiteral("--no-default-browser-check"),
                     QStringLiteral("--disable-background-networking"),
                     QStringLiteral("--disable-component-update"),
                     QStringLiteral("--disable-sync"),
                     QStringLiteral("--disable-gpu"),
                     QStringLiteral("--disable-features=Translate,MediaRouter"),
                     QStringLiteral("--password-store=basic"),
                     QStringLiteral("--user-data-dir=") + page->profile_.path(),
                     QStringLiteral("--app=") + url};
        if (accessible)
            arguments.prepend(QStringLiteral("--force-renderer-accessibility"));
        if (::geteuid() == 0)
            arguments.prepend(QStringLiteral("--no-sandbox"));
    } else {
        QFile prefs(page->profile_.filePath(QStringLiteral("user.js")));
        const QByteArray preferences =
            accessible ? firefoxAccessibility + QByteArray(firefoxPreferences) : QByteArray(firefoxPreferences);
        if (!prefs.open(QIODevice::WriteOnly) || prefs.write(preferences) < 0)
            return fail(QStringLiteral("the Firefox profile cannot be written"));
        prefs.close();
        if (accessible)
            env.insert(QStringLiteral("MOZ_ENABLE_ACCESSIBILITY"), QStringLiteral("1"));
        env.insert(QStringLiteral("MOZ_CRASHREPORTER_DISABLE"), QStringLiteral("1"));
        arguments = {QStringLiteral("--no-remote"), QStringLiteral("--new-instance"), QStringLiteral("--profile"),
                     page->profile_.path(), url};
    }
    if (!startQuiet(page->process_, executable, arguments, env))
        return fail(QStringLiteral("the browser did not start"));

    // The page says when it has its field focused; the window's process is then the frontmost one.
    if (!waitFor(
            [&] {
                const auto report = page->read();
                return report && report->focused && report->text == text;
            },
            40.0))
        return fail(QStringLiteral("the page never reported its field focused"));
    // The window manager makes the browser's window the active one on its own time; keys go there
    // only then.
    const qint64 started = page->process_.processId();
    if (!waitFor(
            [&] {
                const auto front = platform.workspace().frontmostApplication();
                return front && startedBy(front->pid, started);
            },
            10.0))
        return fail(QStringLiteral("the browser's window never became the active one"));
    page->pid_ = platform.workspace().frontmostApplication()->pid;
    if (how != Start::Accessible)
        return page;
    // The browser's focused element shows the page's text over accessibility.
    const bool onBus = waitFor(
        [&] {
            AXElement app = platform.accessibility().application(page->pid_);
            app.setMessagingTimeout(1.0);
            const auto focused = app.copyAttribute(AX::FocusedUIElement);
            const auto element = focused.hasValue() ? focused.value->toElement() : std::nullopt;
            if (!element)
                return false;
            element->setMessagingTimeout(1.0);
            // The editable block's text is one U+FFFC per paragraph: the paragraph at its caret holds the text.
            const auto field = editable ? EmbeddedCaret::holder(*element, 1.0) : element;
            const auto value = field ? field->copyAttribute(AX::Value) : AXElement::CopyResult{};
            return value.hasValue() && value.value->toString() == text;
        },
        30.0);
    if (!onBus)
        return fail(QStringLiteral("the page's field never showed on the accessibility bus"));
    return page;
}

BrowserPage::~BrowserPage()
{
    endChild(process_);
}

void BrowserPage::serve()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(server_.get());
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QByteArray head = buffer->left(headerEnd);
            qsizetype length = 0;
            for (const QByteArray& line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (buffer->size() < headerEnd + 4 + length)
                return;
            const QByteArray body = buffer->mid(headerEnd + 4, length);
            if (head.startsWith("GET / ")) {
                const QByteArray initial = QJsonDocument(QJsonObject{{QStringLiteral("t"), initial_}})
                                               .toJson(QJsonDocument::Compact)
                                               .mid(5)
                                               .chopped(1);
                QByteArray page(pageTemplate);
                page.replace("@FIELD@", editable_ ? editableField : textareaField);
                page.replace("@SETUP@", editable_ ? editableSetup : textareaSetup);
                page.replace("INITIAL", initial);
                socket->write(httpResponse(200, "text/html; charset=utf-8", page));
            } else if (head.startsWith("POST /report ")) {
                const QJsonObject posted = QJsonDocument::fromJson(body).object();
                const qint64 sequence = posted.value(QStringLiteral("sequence")).toInteger(-1);
                const QJsonObject state = posted.value(QStringLiteral("state")).toObject();
                if (!last_ || sequence > last_->sequence) {
                    const int64_t start = state.value(QStringLiteral("start")).toInteger();
                    const int64_t end = state.value(QStringLiteral("end")).toInteger();
                    last_ = Report{state.value(QStringLiteral("text")).toString(), TextRange{start, end - start},
                                   state.value(QStringLiteral("focused")).toBool(),
                                   state.value(QStringLiteral("keys")).toInt(), sequence};
                }
                socket->write(httpResponse(204, "text/plain", {}));
            } else {
                socket->write(httpResponse(404, "text/plain", {}));
            }
            socket->disconnectFromHost();
        });
    }
}

std::optional<BrowserPage::Report> BrowserPage::read()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return last_;
}

QString BrowserPage::text()
{
    const auto report = read();
    return report ? report->text : QString();
}

bool BrowserPage::waitForKeys(const std::function<void()>& press)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto before = read();
        const int keys = before ? before->keys : 0;
        press();
        if (waitFor(
                [&] {
                    const auto report = read();
                    return report && report->keys > keys;
                },
                0.5))
            return true;
    }
    return false;
}

bool BrowserPage::waitForText(const QString& expected, double seconds, std::optional<int64_t> caret)
{
    return waitFor(
        [&] {
            const auto report = read();
            return report && report->text == expected && (!caret || report->selection == TextRange{*caret, 0});
        },
        seconds);
}

} // namespace pictokey::testing
