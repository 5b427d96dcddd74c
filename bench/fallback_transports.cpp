// The fallback transports on a live X11 session (scripts/headless-desktop.sh),
// with the target editors of the desktop tests:
// - literal receipt of a 4-character token (":smi" to an emoji) into the Qt
//   editor's text area, from run to its confirmed completion: median and p95;
// - capture and restore of the user's clipboard: a text copied in the GTK3
//   editor, and a 12-megapixel picture copied there as GTK copies an image
//   (every format it can make of it): median and p95 of each, with the bytes
//   captured, or why the picture cannot be captured;
// - the same picture read in the background, as the fallback coordinator does while a query is shown:
//   median and p95 of the capture, and of the main thread's longest block while it runs (target: 16 ms).
// Prints a table; skips with a message without a desktop. The correctness of
// the same runs is asserted by tests/Desktop/FallbackTransportsDesktopTest.cpp.
// Qt's headers come before X11's (through the support), whose macros clash with them.
#include <QApplication>
#include <QFileInfo>

#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Fallback/UnifiedLiteralTransport.h"
#include "Foundation/Clock.h"
#include "Platform/Linux/LinuxPlatform.h"

#include "InlineBenchSupport.h"

#include <cstdio>

using namespace pictokey;
using namespace pictokey::bench;

namespace {

QByteArray hex(const QString& text)
{
    return text.isEmpty() ? QByteArray("-") : text.toUtf8().toHex();
}

double milliseconds(int64_t from, int64_t to)
{
    return double(to - from) / 1e6;
}

void printRow(const char* what, const QList<double>& samples, const QString& note = {})
{
    std::printf("%-44s %5lld %9.1f %9.1f  %s\n", what, qlonglong(samples.size()), percentile(samples, 0.5),
                percentile(samples, 0.95), qPrintable(note));
}

// Literal receipt runs of ":smi" into the editor's text area.
QList<double> literalRuns(Platform& platform, Editor& editor, int runs, int* confirmed)
{
    QList<double> samples;
    UnifiedLiteralTransport transport({nullptr, &platform.inputSources()});
    for (int i = 0; i < runs; ++i) {
        if (!editor.command("set area " + hex(QStringLiteral("ok :smi"))))
            break;
        UnifiedEventMutations::Environment environment;
        environment.poster = platform.facilities().eventPoster;
        auto mutations = std::make_shared<UnifiedEventMutations>(
            int32_t(editor.pid()), [] { return true; }, [] { return true; }, UnifiedEventMutations::Validity(),
            environment);
        UnifiedInputState::Request request;
        request.id = QUuid::createUuid();
        request.view.context.pid = int32_t(editor.pid());
        request.view.literal = QStringLiteral(":smi");
        request.value = QStringLiteral("😃");
        request.deadline = Clock::system().uptime() + 2.0;
        UnifiedLiteralTransport::RunOptions options;
        options.valid = [] { return true; };
        options.interrupted = [] { return false; };
        std::optional<bool> done;
        const int64_t start = steadyNanoseconds();
        int64_t end = 0;
        transport.run(request, platform.pasteboard(), UnifiedLiteralTransport::Driver::serial(mutations), options,
                      [&](bool ok, bool) {
                          end = steadyNanoseconds();
                          done = ok;
                      });
        if (!editor.wait([&] { return done.has_value(); }, 10000))
            break;
        if (*done) {
            ++*confirmed;
            samples.append(milliseconds(start, end));
        }
    }
    return samples;
}

struct ClipboardFigures {
    QList<double> capture;
    QList<double> restore;
    qsizetype bytes = -1;
    QString note;
    QStringList formats; // when it could not be captured: each format offered, its size and read time
};

// Captures of what the editor copied, each followed by the program's own write and the restore over it.
ClipboardFigures captureAndRestore(Platform& platform, Editor& editor, const QByteArray& copy, int runs)
{
    ClipboardFigures figures;
    Pasteboard& board = platform.pasteboard();
    for (int i = 0; i < runs; ++i) {
        const int64_t before = board.changeCount();
        // A big picture keeps the editor busy with the last capture's conversions for a while.
        bool copied = false;
        for (int attempt = 0; attempt < 15 && !copied; ++attempt)
            copied = editor.command(copy);
        if (!copied || !editor.wait([&] { return board.changeCount() != before; }, 5000)) {
            figures.note = QStringLiteral("the editor's copy never reached the clipboard");
            break;
        }
        const int64_t start = steadyNanoseconds();
        const auto image = UnifiedLiteralTransport::ClipboardImage::capture(board);
        figures.capture.append(milliseconds(start, steadyNanoseconds()));
        if (!image) {
            figures.note = QStringLiteral("not captured");
            if (figures.formats.isEmpty()) {
                // Why: each format the owner offers, as it is read.
                const auto types = board.itemTypes();
                for (int item = 0; types && item < types->size(); ++item) {
                    for (const QString& type : types->at(item)) {
                        const int64_t readStart = steadyNanoseconds();
                        const auto bytes = board.data(item, type);
                        figures.formats.append(
                            QStringLiteral("%1 %2 in %3 ms")
                                .arg(type,
                                     bytes ? QStringLiteral("%1 MiB").arg(double(bytes->size()) / (1 << 20), 0, 'f', 1)
                                           : QStringLiteral("no data"))
                                .arg(milliseconds(readStart, steadyNanoseconds()), 0, 'f', 0));
                    }
                }
            }
            continue;
        }
        figures.bytes = 0;
        for (const auto& item : image->items)
            figures.bytes += item.byteCount();
        const auto own = board.setString(QStringLiteral("the value"));
        if (!own)
            continue;
        const int64_t restoreStart = steadyNanoseconds();
        image->restore(board, *own);
        figures.restore.append(milliseconds(restoreStart, steadyNanoseconds()));
    }
    return figures;
}

struct BackgroundFigures {
    QList<double> capture;
    QList<double> longestBlock;
    qsizetype bytes = -1;
    int captured = 0;
};

// Captures in the background of what the editor copied, the main thread turning its loop meanwhile.
BackgroundFigures captureInBackground(Platform& platform, Editor& editor, const QByteArray& copy, int runs)
{
    BackgroundFigures figures;
    Pasteboard& board = platform.pasteboard();
    for (int i = 0; i < runs; ++i) {
        const int64_t before = board.changeCount();
        bool copied = false;
        for (int attempt = 0; attempt < 15 && !copied; ++attempt)
            copied = editor.command(copy);
        if (!copied || !editor.wait([&] { return board.changeCount() != before; }, 5000))
            break;
        bool answered = false;
        std::optional<UnifiedLiteralTransport::ClipboardImage> image;
        const int64_t start = steadyNanoseconds();
        int64_t end = start;
        UnifiedLiteralTransport::ClipboardImage::captureInBackground(
            board, [&](std::optional<UnifiedLiteralTransport::ClipboardImage> captured) {
                image = std::move(captured);
                answered = true;
                end = steadyNanoseconds();
            });
        double longest = 0;
        int64_t last = steadyNanoseconds();
        while (!answered && milliseconds(start, steadyNanoseconds()) < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            const int64_t now = steadyNanoseconds();
            longest = std::max(longest, milliseconds(last, now));
            last = now;
        }
        if (!answered)
            break;
        figures.capture.append(milliseconds(start, end));
        figures.longestBlock.append(longest);
        if (image) {
            ++figures.captured;
            figures.bytes = 0;
            for (const auto& item : image->items)
                figures.bytes += item.byteCount();
        }
    }
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("fallback_transports: skipped, no X11 display (run under scripts/headless-desktop.sh)");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    if (!QFileInfo(editorPath()).isExecutable() || !QFileInfo(gtkEditorPath()).isExecutable()) {
        std::printf("fallback_transports: skipped, the target editors are not built (%s, %s)\n",
                    qPrintable(editorPath()), qPrintable(gtkEditorPath()));
        return 0;
    }
    auto attempt = LinuxPlatform::make();
    if (!attempt.platform) {
        std::printf("fallback_transports: skipped, %s\n", qPrintable(attempt.failureReason));
        return 0;
    }
    Platform::setShared(attempt.platform);
    Platform& platform = *attempt.platform;

    std::printf("%-44s %5s %9s %9s\n", "fallback transports", "runs", "median ms", "p95 ms");
    {
        Editor qt;
        if (!qt.start(editorPath()) || !qt.focusField("area", 100)) {
            std::puts("fallback_transports: the Qt editor could not be focused");
            return 1;
        }
        int confirmed = 0;
        const QList<double> literal = literalRuns(platform, qt, 30, &confirmed);
        printRow("literal receipt, 4-character token", literal, QStringLiteral("%1 of 30 confirmed").arg(confirmed));
    }
    Editor gtk;
    if (!gtk.start(gtkEditorPath()) || !gtk.focusField("area", 100)) {
        std::puts("fallback_transports: the GTK3 editor could not be focused");
        return 1;
    }
    const ClipboardFigures text =
        captureAndRestore(platform, gtk, "clip-text " + hex(QStringLiteral("a text the user copied ✓")), 30);
    printRow("capture of a text (GTK3)", text.capture, QStringLiteral("%1 bytes").arg(text.bytes));
    printRow("restore of that text", text.restore, text.note);
    const ClipboardFigures picture = captureAndRestore(platform, gtk, "clip-picture 4000 3000", 5);
    printRow("capture of a 12-megapixel picture (GTK3)", picture.capture,
             picture.bytes >= 0 ? QStringLiteral("%1 MiB").arg(double(picture.bytes) / (1 << 20), 0, 'f', 1)
                                : picture.note);
    printRow("restore of that picture", picture.restore, picture.bytes >= 0 ? picture.note : QString());
    for (const QString& format : picture.formats)
        std::printf("    %s\n", qPrintable(format));
    const BackgroundFigures background = captureInBackground(platform, gtk, "clip-picture 4000 3000", 5);
    printRow("that picture read in the background", background.capture,
             QStringLiteral("%1 of %2 captured, %3 MiB")
                 .arg(background.captured)
                 .arg(background.capture.size())
                 .arg(double(std::max<qsizetype>(0, background.bytes)) / (1 << 20), 0, 'f', 1));
    printRow("main thread's longest block meanwhile", background.longestBlock, QStringLiteral("target 16 ms"));
    return 0;
}
