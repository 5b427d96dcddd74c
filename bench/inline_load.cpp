// The inline road under load, with the program as scripts/run.sh builds it
// (private home and XDG folders) and the Qt editor of the desktop tests on a
// live X11 session (scripts/headless-desktop.sh):
// - 2,000 characters posted at full XTest speed into the editor's text area:
//   keys per second reached, and the largest delay a key saw between its
//   posting and the editor's own report of its arrival;
// - ":smi" and Return 100 times in a row, each followed by a space: commit
//   (Return posted) until the editor reports the value, median and p95;
// - the program's resident memory before and after those 100 replacements.
// Prints a table; skips with a message without a desktop. The correctness of
// the same runs is asserted by tests/Desktop/InlineLoadDesktopTest.cpp.
// Qt's headers come before X11's (through the support), whose macros clash with them.
#include <QApplication>
#include <QFileInfo>

#include "../tests/Desktop/InlineLoadText.h"
#include "InlineBenchSupport.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace pictokey;
using namespace pictokey::bench;

namespace {

struct TypingFigures {
    double keysPerSecond = 0;
    double largestDelayMs = 0;
    bool whole = false;
};

// Every character posted as fast as XTest takes it; each key's arrival is the
// first report of the field holding the text up to it.
TypingFigures fastTyping(Editor& editor, Keyboard& keyboard, const QString& text)
{
    TypingFigures figures;
    editor.changes.clear();
    QList<int64_t> posted;
    posted.reserve(text.size());
    for (const QChar c : text) {
        posted.append(steadyNanoseconds());
        keyboard.type(c);
    }
    figures.whole = editor.wait([&] { return editor.lastText() == text; }, 60000);
    if (!figures.whole)
        std::printf("inline_load: %lld reports, the last of %lld characters\n", qlonglong(editor.changes.size()),
                    qlonglong(editor.lastText().size()));
    qsizetype next = 0; // the first key whose arrival is not known yet
    int64_t lastArrival = 0;
    for (const auto& change : editor.changes) {
        qsizetype same = 0;
        while (same < change.text.size() && same < text.size() && change.text[same] == text[same])
            ++same;
        for (; next < same; ++next) {
            figures.largestDelayMs = std::max(figures.largestDelayMs, double(change.at - posted[next]) / 1e6);
            lastArrival = change.at;
        }
    }
    if (next > 0 && lastArrival > posted.first())
        figures.keysPerSecond = double(next) / (double(lastArrival - posted.first()) / 1e9);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("inline_load: skipped, no X11 display (run under scripts/headless-desktop.sh)");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    if (!QFileInfo(editorPath()).isExecutable() || !QFileInfo(programPath()).isExecutable()) {
        std::printf("inline_load: skipped, the Qt editor or the program is not built (%s, %s)\n",
                    qPrintable(editorPath()), qPrintable(programPath()));
        return 0;
    }
    Keyboard keyboard;
    Editor editor;
    if (!keyboard.ok() || !editor.start(editorPath()) || !editor.command("focus area")
        || !editor.command("watch area")) {
        std::puts("inline_load: skipped, the Qt editor did not start");
        return 0;
    }
    QTemporaryDir home;
    QProcess program;
    QByteArray output;
    if (!startProgram(program, home, &output)) {
        std::printf("inline_load: the program never said the keyboard is watched\n%s\n", output.constData());
        program.kill();
        program.waitForFinished(3000);
        return 1;
    }
    // The program may have shown a window of its own at start: the editor takes the focus back.
    int32_t active = -1;
    if (!editor.focusField("area", 200, &active)) {
        std::printf("inline_load: the Qt editor could not be focused (active %d, editor %lld)\n", active,
                    qlonglong(editor.pid()));
        return 1;
    }
    editor.pause(500);

    const QString text = load::loadText(2000);
    const TypingFigures typing = fastTyping(editor, keyboard, text);
    editor.pause(1500); // the passes of the last triggers end

    // One replacement first: every lazily made part of the program exists before memory is read.
    auto replaceOnce = [&](const QString& before, QString* value) -> std::optional<double> {
        for (const QChar c : QStringLiteral(":smi")) {
            keyboard.type(c);
            editor.pause(30);
        }
        editor.pause(400); // the panel is up and its lease held
        const int64_t pressed = steadyNanoseconds();
        keyboard.press(XK_Return);
        std::optional<int64_t> at;
        const bool replaced = editor.wait(
            [&] {
                for (const auto& change : editor.changes) {
                    if (change.at < pressed || !change.text.startsWith(before) || change.text.size() <= before.size()
                        || change.text.endsWith(QStringLiteral(":smi")) || change.text.endsWith(QStringLiteral(":sm")))
                        continue;
                    if (value->isEmpty() || change.text == before + *value) {
                        at = change.at;
                        if (value->isEmpty())
                            *value = change.text.mid(before.size());
                        return true;
                    }
                }
                return false;
            },
            3000);
        if (!replaced)
            return std::nullopt;
        editor.pause(800); // the clipboard comes back, the Return hold ends
        keyboard.type(QLatin1Char(' '));
        editor.pause(100);
        return double(*at - pressed) / 1e6;
    };
    editor.command("set area -");
    editor.pause(200);
    editor.changes.clear();
    QString value;
    bool replacing = replaceOnce(QString(), &value).has_value();
    QString expected = value + QLatin1Char(' ');
    const double memoryBefore = residentMegabytes(program.processId());
    QList<double> commits;
    for (int round = 0; replacing && round < 100; ++round) {
        editor.changes.clear();
        const auto took = replaceOnce(expected, &value);
        replacing = took.has_value();
        if (took) {
            commits.append(*took);
            expected += value + QLatin1Char(' ');
        }
    }
    editor.pause(1000);
    const double memoryAfter = residentMegabytes(program.processId());
    const bool textRight = editor.lastText() == expected;

    // Keys typed 30 ms after Return, while the token is selected: held, they follow the value.
    constexpr int interleavedRounds = 10;
    int interleaved = 0;
    for (int round = 0; replacing && round < interleavedRounds; ++round) {
        editor.command("set area -");
        editor.pause(200);
        for (const QChar c : QStringLiteral(":smi")) {
            keyboard.type(c);
            editor.pause(30);
        }
        editor.pause(400);
        keyboard.press(XK_Return);
        editor.pause(30);
        for (const QChar c : QStringLiteral("ok"))
            keyboard.type(c);
        const QString wanted = value + QStringLiteral("ok");
        if (editor.wait([&] { return editor.lastText() == wanted; }, 3000))
            ++interleaved;
        editor.pause(800);
    }

    const qint64 programPid = program.processId();
    ::kill(pid_t(programPid), SIGTERM);
    const bool stopped =
        program.waitForFinished(10000) && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
    if (!stopped) {
        program.kill();
        program.waitForFinished(3000);
    }

    std::printf("\ninline_load: the program (pid %lld) against the Qt editor's text area\n", qlonglong(programPid));
    std::printf("| figure | value |\n|---|---|\n");
    std::printf("| fast typing: characters arrived whole and in order | %s |\n", typing.whole ? "yes" : "NO");
    std::printf("| fast typing: keys per second | %.0f |\n", typing.keysPerSecond);
    std::printf("| fast typing: largest delay posting -> arrival | %.1f ms |\n", typing.largestDelayMs);
    std::printf("| replacements done (of 100) | %lld%s |\n", qlonglong(commits.size()),
                textRight ? "" : " (text differs)");
    std::printf("| commit -> replaced, median | %.1f ms |\n", percentile(commits, 0.5));
    std::printf("| commit -> replaced, p95 | %.1f ms |\n", percentile(commits, 0.95));
    std::printf("| keys typed 30 ms after Return landed after the value, in order | %d of %d |\n", interleaved,
                interleavedRounds);
    std::printf("| resident memory before / after | %.1f MB / %.1f MB (%+.2f MB) |\n", memoryBefore, memoryAfter,
                memoryAfter - memoryBefore);
    std::printf("| clean stop on SIGTERM | %s |\n", stopped ? "yes" : "NO");
    return typing.whole && commits.size() == 100 && textRight && interleaved == interleavedRounds && stopped ? 0 : 1;
}
