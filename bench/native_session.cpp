// A native query session as the user feels it, on a live X11 session with Fcitx 5 and
// Chewing (scripts/headless-desktop.sh): the program's delegate, coordinator and keyboard
// tap in this process, the desktop tests' GTK3 editor under LINE's window class as the
// destination, and the user's keys posted through XTest from a connection of the
// benchmark's own. Two spans per run: the trigger until the native panel reports itself
// ready (the program's own log line), and the Return that chooses the first row until the
// editor's stamped report shows "hi " and the value. 20 runs; median and p95. A run the
// program ends otherwise is counted, not timed. Skips with a message without a desktop.
#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "Data/AppLocalization.h"
#include "Foundation/Log.h"
#include "Platform/Linux/LinuxInputMethodControl.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "UI/Inline/InlineCandidatePanel.h"

#include <QApplication>
#include <QFileInfo>
#include <QMap>

#include "FcitxTestSession.h"

// After Qt: it brings in X11, whose macros clash with Qt's names.
#include "DelegateBenchSupport.h"
#include "InlineBenchSupport.h"

#include <atomic>
#include <cstdio>

using namespace pictokey;
using namespace pictokey::bench;
using namespace Qt::StringLiterals;

namespace {

constexpr int runs = 20;

std::shared_ptr<AppDelegate> delegate;
std::unique_ptr<testing::FcitxTestSession> fcitx;
std::atomic<int64_t> readyAt = 0; // steady nanoseconds of the last "ready" line
std::atomic<int> discarded = 0;   // sessions the program discarded
std::atomic<int> closed = 0;      // sessions that ended as they should
QMap<QString, int> endings;       // how sessions ended otherwise, by reason; main thread: the log lines come from there

LineCompatibilityCoordinator& coordinator()
{
    return *delegate->fallbackCoordinator();
}

void print(const char* what, const QList<double>& samples)
{
    std::printf("native_session: %s: median %.1f ms, p95 %.1f ms over %lld runs\n", what, percentile(samples, 0.5),
                percentile(samples, 0.95), static_cast<long long>(samples.size()));
}

// No session runs, and LINE under Chewing is the published destination. The canvas is set once, before
// the first run: setting it moves the editor's input context, and Fcitx would name no input method for a while.
bool prepare(Editor& line, const QString& chewing, bool first)
{
    if (!line.wait([] { return !coordinator().nativeSessionID(); }, 5000)
        || (first && !line.command("set canvas 686920")))
        return false;
    const auto refocus = [&line] { line.command("focus line") && line.command("focus canvas"); };
    return fcitx->selectUntil(u"chewing"_s, refocus, [&] {
        line.read();
        // Until the last panel's own input context is gone, Fcitx names that one's input method (the
        // editor's never holds Fcitx's focus here), and once it goes, none: wait it out first.
        if (fcitx->control().hasContextOf(QFileInfo(QCoreApplication::applicationFilePath()).fileName()))
            return false;
        const auto& context = coordinator().lastContext();
        // Fcitx's answer now as well: after a session the panel's input context is gone, and until
        // the editor's takes over again, the program's last poll may still show the one before.
        return context && context->pid == line.pid()
            && context->transport == UnifiedInputState::Transport::LineNativeQuery && context->source == chewing
            && fcitx->control().currentInputMethod() == chewing;
    });
}

// The panel composed the keyword and, once committed, shows its rows: the first row's value.
std::optional<QString> firstRowOnceCommitted(Editor& line)
{
    std::optional<QString> value;
    line.wait([&] { return (value = testing::committedFirstRow(coordinator().nativePanel())).has_value(); }, 5000);
    return value;
}

bool measure(Editor& line, Keyboard& keys, const QString& chewing)
{
    QList<double> ready, delivered;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        if (!prepare(line, chewing, i == 0)) {
            const auto& context = coordinator().lastContext();
            std::printf("native_session: LINE under Chewing is not the destination (%s, %s, pid %d of %d)\n",
                        qPrintable(toString(coordinator().diagnostics().reason)),
                        context ? qPrintable(context->source) : "no context", context ? int(context->pid) : 0,
                        int(line.pid()));
            return false;
        }
        const int discardedBefore = discarded;
        const int closedBefore = closed;
        const int64_t typed = steadyNanoseconds();
        keys.type(u':'); // Chewing: "："
        // A session refused at its opening hands the trigger back to the editor and closes.
        if (!line.wait([&] { return readyAt >= typed || discarded != discardedBefore || closed != closedBefore; }, 5000)
            || readyAt < typed) {
            ++failed;
            continue;
        }
        ready.append(double(readyAt - typed) / 1e6);
        for (QChar c : u"cl3"_s)
            keys.type(c);
        keys.press(XK_Return); // commits 好
        const std::optional<QString> value = firstRowOnceCommitted(line);
        if (!value) {
            ++failed;
            keys.press(XK_Escape);
            continue;
        }
        const QString expected = line.lastText() + *value;
        const int64_t pressed = steadyNanoseconds();
        keys.press(XK_Return);
        if (!line.wait([&] { return line.changedTo(expected, pressed).has_value() || discarded != discardedBefore; },
                       5000)
            || !line.changedTo(expected, pressed)) {
            ++failed;
            continue;
        }
        delivered.append(double(*line.changedTo(expected, pressed) - pressed) / 1e6);
    }
    print("trigger -> native panel ready", ready);
    print("choosing Return -> value in the field", delivered);
    std::printf("native_session: %d of %d runs ended otherwise; %d sessions discarded, %d closed\n", failed, runs,
                int(discarded), int(closed));
    for (auto reason = endings.cbegin(); reason != endings.cend(); ++reason)
        std::printf("native_session: %d times: %s\n", reason.value(), qPrintable(reason.key()));
    return true;
}

int skip(const char* why)
{
    std::printf("native_session: skipped, %s\n", why);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PICTOKEY_DESKTOP_FCITX"))
        return skip("no desktop with Fcitx (run under scripts/headless-desktop.sh)");
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_IM_MODULE", "fcitx"); // before the application: Qt picks its input context then
    QApplication app(argc, argv);
    if (!QFileInfo(gtkEditorPath()).isExecutable())
        return skip("the desktop tests' GTK3 editor is not built");
    auto attempt = LinuxPlatform::make();
    if (!attempt.platform)
        return skip(qPrintable(attempt.failureReason));
    std::shared_ptr<Platform> platform = attempt.platform;
    Platform::setShared(platform);
    QString why;
    fcitx = testing::FcitxTestSession::start(&why);
    if (!fcitx)
        return skip(qPrintable(why));
    LineNativeQueryPanel::Runtime::setLive(testing::nativePanelRuntime(*platform));
    // The program's word on each session; every line goes on as before.
    const auto previousSink = std::make_shared<Log::Sink>();
    *previousSink = Log::setSink([previousSink](const Log::Record& record) {
        if (record.message.startsWith(u"event=line-native phase=ready"_s))
            readyAt = steadyNanoseconds();
        else if (record.message.startsWith(u"event=line-native phase=origin-mismatch"_s))
            ++endings[u"opening refused, "_s + record.message.section(u' ', 2)];
        else if (record.message.startsWith(u"event=line-native phase=discarded"_s)) {
            ++discarded;
            ++endings[u"discarded, "_s + record.message.section(u"reason="_s, 1)];
        } else if (record.message.startsWith(u"event=line-native phase=closed"_s))
            ++closed;
        if (*previousSink)
            (*previousSink)(record);
    });
    Keyboard keys;
    if (!keys.ok())
        return skip("no XTest connection");

    Editor line;
    if (!line.start(
            gtkEditorPath(),
            {{u"NO_AT_BRIDGE"_s, u"1"_s}, {u"PICTOKEY_EDITOR_CLASS"_s, u"line"_s}, {u"GTK_IM_MODULE"_s, u"fcitx"_s}})
        || !line.command("focus canvas") || !line.command("watch canvas"))
        return skip("the GTK3 editor did not start");

    DelegateStores stores;
    AppPreferences::State state = stores.preferences.state();
    state.fullWidthTrigger = true;
    stores.preferences.setState(state);
    // The user's own keyword: Chewing's 好 finds 😃.
    const QList<EmojiItem> items = EmojiCatalog::readCatalogResource();
    const auto smiley = std::find_if(items.begin(), items.end(), [](const EmojiItem& i) { return i.id == u"1f603"_s; });
    if (smiley == items.end() || stores.library.addAlias(u"好"_s, smiley->id, smiley->keywords))
        return skip("no keyword for 好");
    delegate = stores.launch(platform, [&stores]() -> std::unique_ptr<InlinePanel> {
        return std::make_unique<InlineCandidatePanel>(&stores.status, &AppLocalization::shared(), false);
    });
    int result = 0;
    const QString chewing = LinuxInputMethodControl::identifier(u"chewing"_s);
    if (!delegate->keyboardMonitor().start(false)) {
        result = skip("the keyboard cannot be watched");
    } else if (!measure(line, keys, chewing)) {
        result = 1;
    }

    delegate->applicationWillTerminate();
    waitUntil([] { return !delegate->keyboardMonitor().status().hasWorker; }, 3000);
    delegate.reset();
    LineNativeQueryPanel::Runtime::setLive(LineNativeQueryPanel::Runtime());
    fcitx.reset();
    return result;
}
