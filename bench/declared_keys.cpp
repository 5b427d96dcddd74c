// What declaring keys costs a typist on X11: a filtering tap that passes
// every key, once with no key declared (it only observes) and once with the
// whole keyboard declared (every key is grabbed, waits for the tap's answer
// and is given back to its window, as during a native query capture). For
// each of 200 characters typed into the Qt editor of the desktop tests: from
// the tap callback seeing the key-down to the editor's own stamped report of
// the character, median and p95. Needs a live X11 session
// (scripts/headless-desktop.sh); without one it says so and ends.
// Qt's headers come before X11's (through the support), whose macros clash with them.
#include <QCoreApplication>

#include "Foundation/RunLoopThread.h"
#include "Foundation/Semaphore.h"
#include "Platform/Linux/LinuxKeyboard.h"

#include "InlineBenchSupport.h"

#include <atomic>
#include <cstdio>
#include <mutex>

using namespace pictokey;
using namespace pictokey::bench;

namespace {

// A tap on its own thread that passes everything and stamps each key-down it sees.
class StampingTap {
public:
    StampingTap(EventTapFactory& factory, const SwallowableKeys& declared)
        : thread_(std::make_unique<RunLoopThread>(QStringLiteral("Pictokey.keyboard-events")))
    {
        Semaphore made;
        thread_->perform([&] {
            EventTapSpec tapSpec;
            tapSpec.options = EventTapOptions::Default;
            tap_ = factory.create(tapSpec, [this](const KeyEvent& event) {
                if (event.type == EventType::KeyDown && !event.text.isEmpty()) {
                    std::lock_guard lock(mutex_);
                    stamps_.append(steadyNanoseconds());
                }
                return TapAnswer::Pass;
            });
            if (tap_)
                tap_->setSwallowableKeys(declared);
            made.signal();
        });
        made.waitFor(10.0);
    }
    ~StampingTap()
    {
        if (tap_)
            tap_->stop();
        tap_.reset();
        thread_->stop();
        thread_->join();
    }
    bool ok() const { return tap_ != nullptr; }
    QList<int64_t> stamps() const
    {
        std::lock_guard lock(mutex_);
        return stamps_;
    }

private:
    std::unique_ptr<RunLoopThread> thread_;
    std::unique_ptr<EventTap> tap_;
    mutable std::mutex mutex_;
    QList<int64_t> stamps_;
};

struct Figures {
    QList<double> millis;
    int typed = 0;
};

// Types the text one character at a time, each once the editor reported the one before.
Figures typeThrough(Editor& editor, Keyboard& keyboard, EventTapFactory& factory, const SwallowableKeys& declared,
                    const QString& text)
{
    Figures figures;
    editor.command("set area -");
    editor.pause(200);
    StampingTap tap(factory, declared);
    if (!tap.ok())
        return figures;
    // The grab (or the observation) is in place once a first key goes through it.
    keyboard.type(QLatin1Char('x'));
    if (!editor.wait([&] { return !tap.stamps().isEmpty() && editor.lastText() == QStringLiteral("x"); }, 5000))
        return figures;
    editor.command("set area -");
    editor.pause(200);
    editor.changes.clear();
    QString expected;
    for (const QChar c : text) {
        const qsizetype before = tap.stamps().size();
        expected += c;
        if (!keyboard.type(c))
            break;
        std::optional<int64_t> arrived;
        const bool seen = editor.wait(
            [&] {
                arrived = editor.changedTo(expected, 0);
                return arrived && tap.stamps().size() > before;
            },
            3000);
        if (!seen)
            break;
        ++figures.typed;
        figures.millis.append(double(*arrived - tap.stamps()[before]) / 1e6);
    }
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("declared_keys: no X11 display; run it under scripts/headless-desktop.sh\n");
        return 0;
    }
    Editor editor;
    Keyboard keyboard;
    if (!keyboard.ok() || !editor.start(editorPath())) {
        std::printf("declared_keys: the Qt editor (%s) or the keyboard could not be started\n",
                    qPrintable(editorPath()));
        return 1;
    }
    if (!editor.focusField("area")) {
        std::printf("declared_keys: the Qt editor could not be focused\n");
        return 1;
    }
    editor.command("watch area");

    LinuxEventTapFactory factory(LinuxEventTapFactory::Options{});
    const QString text =
        QStringLiteral("the quick brown fox jumps over the lazy dog 0123456789 ").repeated(4).left(200);
    const Figures none = typeThrough(editor, keyboard, factory, SwallowableKeys{}, text);
    const Figures all = typeThrough(editor, keyboard, factory, SwallowableKeys{{}, true}, text);

    std::printf("\ndeclared_keys: tap callback -> the Qt editor's report, %lld characters\n", qlonglong(text.size()));
    std::printf("| declared | typed | median | p95 |\n|---|---|---|---|\n");
    std::printf("| none | %d | %.2f ms | %.2f ms |\n", none.typed, percentile(none.millis, 0.5),
                percentile(none.millis, 0.95));
    std::printf("| all keys | %d | %.2f ms | %.2f ms |\n", all.typed, percentile(all.millis, 0.5),
                percentile(all.millis, 0.95));
    return none.typed == text.size() && all.typed == text.size() ? 0 : 1;
}
