// The fallback road as the user feels it, on a live X11 session
// (scripts/headless-desktop.sh), with the program's delegate, coordinator and keyboard
// tap in this process and the user's keys posted through XTest from a connection of the
// benchmark's own: a keystroke until the fallback panel is shown (the trigger) or updated
// (a letter of the query), and Return until the field holds the value, by literal receipt
// into the canvas of the desktop tests' Qt editor and by tracked paste into the canvas of
// their GTK3 editor under LINE's window class. The ends are taken where they happen: the
// panel when it is ordered front with the query, the field by the editor's own stamped
// report of its change. 30 runs each; median and p95. Skips with a message without a desktop.
#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "Data/AppLocalization.h"
#include "Foundation/Log.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "UI/Inline/InlineCandidatePanel.h"

#include <QApplication>
#include <QFileInfo>

// After Qt: it brings in X11, whose macros clash with Qt's names.
#include "DelegateBenchSupport.h"
#include "InlineBenchSupport.h"

#include <atomic>
#include <cstdio>

using namespace pictokey;
using namespace pictokey::bench;

namespace {

constexpr int runs = 30;

std::shared_ptr<AppDelegate> delegate;
QList<TimedPanel*> panels;
// Deliveries the program ended without confirming the value, as its log says.
std::atomic<int> unconfirmedDeliveries = 0;

LineCompatibilityCoordinator& coordinator()
{
    return *delegate->fallbackCoordinator();
}

// The fallback panel, as it was last ordered front with the query (without the trigger) at or after the moment.
const TimedPanel* shownWith(const QString& query, int64_t since)
{
    for (const TimedPanel* panel : std::as_const(panels)) {
        if (panel->shownAt >= since && panel->shownQuery == query && panel->isVisible())
            return panel;
    }
    return nullptr;
}

// The panel shows the literal's candidates and the tap has taken that view as the one shown, holding Return.
bool readyToChoose(Editor& editor, const QString& literal)
{
    return editor.wait(
        [&] {
            const auto& shown = coordinator().displayedCandidates();
            return coordinator().isPanelVisible() && shown && shown->literal == literal && !shown->candidates.isEmpty()
                && coordinator().view() == shown
                && delegate->keyboardMonitor().status().tapKeys.contains(KeyCode::Return, 0);
        },
        5000);
}

// The editor's canvas holds "ok " and is the published destination of that transport, nothing shown.
bool prepare(Editor& editor, UnifiedInputState::Transport transport)
{
    if (!editor.wait([] { return !coordinator().handled() && !coordinator().isPanelVisible(); }, 5000)
        || !editor.command("set canvas 6f6b20"))
        return false;
    editor.changes.clear();
    return editor.wait(
        [&] {
            const auto& context = coordinator().lastContext();
            return context && context->pid == editor.pid() && context->transport == transport && !coordinator().view();
        },
        5000);
}

bool typeToken(Editor& editor, Keyboard& keys)
{
    QString text = QStringLiteral("ok ");
    for (QChar c : QStringLiteral(":smi")) {
        keys.type(c);
        text += c;
        if (!editor.wait([&] { return editor.lastText() == text; }, 3000))
            return false;
    }
    return readyToChoose(editor, QStringLiteral(":smi"));
}

bool closePanel(Editor& editor, Keyboard& keys)
{
    keys.press(XK_Escape);
    return editor.wait([] { return !coordinator().isPanelVisible() && !coordinator().view(); }, 3000);
}

void print(const char* what, const QList<double>& samples)
{
    std::printf("fallback_road: %s: median %.1f ms, p95 %.1f ms over %lld runs\n", what, percentile(samples, 0.5),
                percentile(samples, 0.95), static_cast<long long>(samples.size()));
}

// Keystroke -> panel: the trigger shows it, a letter of the query updates it.
bool measureKeystrokes(Editor& editor, Keyboard& keys)
{
    QList<double> shown, updated;
    for (int i = 0; i < runs; ++i) {
        if (!prepare(editor, UnifiedInputState::Transport::LiteralReceipt))
            return false;
        int64_t pressed = steadyNanoseconds();
        keys.type(u':');
        if (!editor.wait([&] { return shownWith(QString(), pressed) != nullptr; }, 3000)) {
            std::puts("fallback_road: the trigger never showed the panel");
            return false;
        }
        shown.append(double(shownWith(QString(), pressed)->shownAt - pressed) / 1e6);
        for (QChar c : QStringLiteral("smi"))
            keys.type(c);
        if (!readyToChoose(editor, QStringLiteral(":smi")))
            return false;
        pressed = steadyNanoseconds();
        keys.type(u'l');
        if (!editor.wait([&] { return shownWith(QStringLiteral("smil"), pressed) != nullptr; }, 3000)) {
            std::puts("fallback_road: the panel never followed the letter");
            return false;
        }
        updated.append(double(shownWith(QStringLiteral("smil"), pressed)->shownAt - pressed) / 1e6);
        if (!closePanel(editor, keys))
            return false;
    }
    print("keystroke -> panel shown (the trigger)", shown);
    print("keystroke -> panel updated (a letter)", updated);
    return true;
}

// Return -> the value in the field; a run the program ends unconfirmed is counted, not timed.
bool measureReturn(Editor& editor, Keyboard& keys, UnifiedInputState::Transport transport, const char* what)
{
    QList<double> samples;
    int unconfirmed = 0;
    for (int i = 0; i < runs; ++i) {
        if (!prepare(editor, transport) || !typeToken(editor, keys)) {
            std::printf("fallback_road: %s: the panel never became ready (%s)\n", what,
                        qPrintable(toString(coordinator().diagnostics().reason)));
            return false;
        }
        const QString expected = QStringLiteral("ok ") + coordinator().displayedCandidates()->candidates.first().value;
        const int endedBefore = unconfirmedDeliveries;
        const int64_t pressed = steadyNanoseconds();
        keys.press(XK_Return);
        if (!editor.wait(
                [&] { return editor.changedTo(expected, pressed).has_value() || unconfirmedDeliveries != endedBefore; },
                5000)
            || !editor.changedTo(expected, pressed)) {
            ++unconfirmed;
            if (!editor.wait([] { return !coordinator().handled(); }, 5000))
                return false;
            closePanel(editor, keys);
            continue;
        }
        samples.append(double(*editor.changedTo(expected, pressed) - pressed) / 1e6);
    }
    print(what, samples);
    if (unconfirmed)
        std::printf("fallback_road: %s: %d of %d runs ended without the value in the field\n", what, unconfirmed, runs);
    return true;
}

int skip(const char* why)
{
    std::printf("fallback_road: skipped, %s\n", why);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return skip("no X11 display (run under scripts/headless-desktop.sh)");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    if (!QFileInfo(editorPath()).isExecutable() || !QFileInfo(gtkEditorPath()).isExecutable())
        return skip("the desktop tests' editors are not built");
    auto attempt = LinuxPlatform::make();
    if (!attempt.platform)
        return skip(qPrintable(attempt.failureReason));
    std::shared_ptr<Platform> platform = attempt.platform;
    Platform::setShared(platform);
    // The program's word on each delivery's end; every line goes on as before.
    const auto previousSink = std::make_shared<Log::Sink>();
    *previousSink = Log::setSink([previousSink](const Log::Record& record) {
        if (record.category == QStringLiteral("unified-input")
            && (record.message.startsWith(QStringLiteral("event=transaction-completed "))
                || record.message.startsWith(QStringLiteral("event=line-tracked ")))
            && record.message.contains(QStringLiteral(" confirmed=0")))
            ++unconfirmedDeliveries;
        if (*previousSink)
            (*previousSink)(record);
    });
    Keyboard keys;
    if (!keys.ok())
        return skip("no XTest connection");

    Editor qt;
    if (!qt.start(editorPath()) || !qt.command("focus canvas") || !qt.command("watch canvas"))
        return skip("the Qt editor did not start");

    DelegateStores stores;
    delegate = stores.launch(platform, [&stores]() -> std::unique_ptr<InlinePanel> {
        auto made = std::make_unique<TimedPanel>(
            std::make_unique<InlineCandidatePanel>(&stores.status, &AppLocalization::shared(), false));
        panels.append(made.get());
        return made;
    });
    int result = 0;
    if (!delegate->keyboardMonitor().start(false)) {
        result = skip("the keyboard cannot be watched");
    } else if (!measureKeystrokes(qt, keys)
               || !measureReturn(qt, keys, UnifiedInputState::Transport::LiteralReceipt,
                                 "Return -> value in the field (literal receipt, Qt canvas)")) {
        result = 1;
    } else {
        Editor line;
        if (!line.start(gtkEditorPath(),
                        {{QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1")},
                         {QStringLiteral("PICTOKEY_EDITOR_CLASS"), QStringLiteral("line")}})
            || !line.command("focus canvas") || !line.command("watch canvas")) {
            std::puts("fallback_road: the GTK3 editor did not start");
            result = 1;
        } else if (!measureReturn(line, keys, UnifiedInputState::Transport::LineTrackedPaste,
                                  "Return -> value in the field (tracked paste, GTK3 canvas under LINE's class)")) {
            result = 1;
        }
    }

    delegate->applicationWillTerminate();
    waitUntil([] { return !delegate->keyboardMonitor().status().hasWorker; }, 3000);
    delegate.reset();
    return result;
}
