// One read of what the inline session needs from the focused field over AT-SPI:
// the system-wide focused element, its value, its selection and the caret's
// rectangle. Runs against the Qt editor of the desktop tests on a live X11
// session (scripts/headless-desktop.sh); skips with a message without one.
#include "Platform/Linux/LinuxPlatform.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>

#include <cstdio>

using namespace pictokey;

namespace {

std::shared_ptr<Platform> platform;
AXElement expected;

bool pump(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

void BM_FocusedFieldRead(benchmark::State& state)
{
    AXElement systemWide = platform->accessibility().systemWide();
    for (auto _ : state) {
        auto focused = systemWide.copyAttribute(AX::FocusedUIElement);
        if (!focused.hasValue()) {
            state.SkipWithError("no focused element");
            break;
        }
        const AXElement field = *focused.value->toElement();
        auto value = field.copyAttribute(AX::Value);
        auto selection = field.copyAttribute(AX::SelectedTextRange);
        const TextRange caret = selection.hasValue() ? selection.value->toRange().value_or(TextRange{}) : TextRange{};
        auto bounds = field.copyParameterizedAttribute(AX::BoundsForRange, AXValue::range({caret.end(), 0}));
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(bounds);
        if (!value.hasValue() || !bounds.hasValue()) {
            state.SkipWithError("a read failed");
            break;
        }
    }
}
BENCHMARK(BM_FocusedFieldRead)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("atspi_focus_read: skipped, no X11 display (run under scripts/headless-desktop.sh)");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QString editor = qEnvironmentVariable(
        "PICTOKEY_QT_EDITOR", QCoreApplication::applicationDirPath() + QStringLiteral("/../tests/pictokey_qt_editor"));
    if (!QFileInfo(editor).isExecutable()) {
        std::printf("atspi_focus_read: skipped, the Qt editor is not built (%s)\n", qPrintable(editor));
        return 0;
    }
    auto attempt = LinuxPlatform::make();
    if (!attempt.platform) {
        std::printf("atspi_focus_read: skipped, %s\n", qPrintable(attempt.failureReason));
        return 0;
    }
    platform = attempt.platform;

    QProcess target;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    target.setProcessEnvironment(env);
    target.start(editor, {});
    if (!target.waitForStarted(5000)
        || !pump([&] { return target.canReadLine() || target.waitForReadyRead(10); }, 10000)) {
        std::puts("atspi_focus_read: skipped, the Qt editor did not start");
        return 0;
    }
    const int32_t pid = target.readLine().trimmed().mid(6).toInt();
    target.write("focus line\nset line 68656c6c6f20776f726c64\n"); // "hello world"
    const bool ready = pump(
        [&] {
            auto focused = platform->accessibility().systemWide().copyAttribute(AX::FocusedUIElement);
            return focused.hasValue() && focused.value->toElement()->pid().pid == pid;
        },
        10000);
    if (!ready) {
        std::puts("atspi_focus_read: skipped, the editor's field never got the focus");
        target.kill();
        target.waitForFinished(2000);
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    target.write("quit\n");
    if (!target.waitForFinished(2000)) {
        target.kill();
        target.waitForFinished(2000);
    }
    platform.reset();
    return 0;
}
