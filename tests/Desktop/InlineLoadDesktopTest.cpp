// The inline road under load and faults on the real desktop: the delegate in
// this process with its started keyboard monitor over the Qt and GTK3
// editors' text areas; the user's keys posted at full XTest speed from a
// connection of the test's own; the tap's recording connection killed from
// outside; a target stopped while its panel is open.
#include <gtest/gtest.h>

#include "InlineDesktopSupport.h"
#include "InlineLoadText.h"
#include "Foundation/Clock.h"
#include "Platform/Linux/LinuxKeyboard.h"

#include <QFile>
#include <QImage>
#include <QBuffer>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pictokey::testing {
namespace {

// The user's keyboard at full speed: every key posted at once, no pause between.
class FullSpeedKeyboard {
public:
    FullSpeedKeyboard() : x_(XConnection::open()) { }
    bool ok() const { return x_ != nullptr; }

    // False when a character has no key on the layout (nothing is posted then).
    bool type(const QString& text)
    {
        Display* dpy = x_->display();
        struct Stroke {
            ::KeyCode code;
            bool shift;
        };
        QList<Stroke> strokes;
        for (const QChar c : text) {
            const KeySym sym = KeySym(c.unicode()); // printable ASCII key symbols equal their code points
            const ::KeyCode code = XKeysymToKeycode(dpy, sym);
            if (!code)
                return false;
            strokes.append({code, XkbKeycodeToKeysym(dpy, code, 0, 0) != sym});
        }
        const ::KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
        for (const Stroke& stroke : strokes) {
            if (stroke.shift)
                XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
            XTestFakeKeyEvent(dpy, stroke.code, True, CurrentTime);
            XTestFakeKeyEvent(dpy, stroke.code, False, CurrentTime);
            if (stroke.shift)
                XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
        }
        XSync(dpy, False);
        return true;
    }

private:
    std::unique_ptr<XConnection> x_;
};

// A small PNG for the clipboard's image.
QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The resident memory of this process, in megabytes.
double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

class InlineLoadDesktop : public InlineDelegateTest {
protected:
    bool focusArea(const QString& text = QString())
    {
        return !target->focusField(*platform, QStringLiteral("area"), text).isNull()
            && focusAndWait(*target, QStringLiteral("area"));
    }

    bool panelShown(const QString& query, double seconds = 3.0)
    {
        return waitFor(
            [&] {
                return delegate->inlineSession() && delegate->inlineSession()->query == query && panel
                    && panel->isVisible() && delegate->keyboardMonitor().status().snapshot.has_value();
            },
            seconds);
    }

    bool panelGone(double seconds = 3.0)
    {
        return waitFor([&] { return !delegate->inlineSession() && (!panel || !panel->isVisible()); }, seconds);
    }

    // Opens the panel on ":smi" and commits the first candidate with Return;
    // the value, or nothing when the panel never opened.
    std::optional<QString> openSmi()
    {
        user.typeText(QStringLiteral(":smi"));
        if (!panelShown(QStringLiteral("smi")))
            return std::nullopt;
        // The tap holds the keys the lease allows a moment after it is published: Return waits for the
        // lease's own hold of it (not the whole-keyboard hold a replacement before may still keep).
        if (!leaseHolds(KeyCode::Return) || !delegate->inlineSession())
            return std::nullopt;
        return delegate->inlineSession()->matches.items.first().value;
    }

    QList<PasteboardItem> userClipboard()
    {
        return {PasteboardItem{{PasteboardType::String, QByteArray("the user's clipboard")},
                               {PasteboardType::PNG, pngBytes()}}};
    }

    bool clipboardIsTheUsers()
    {
        return platform->pasteboard().readAllItems() == std::optional<QList<PasteboardItem>>(userClipboard());
    }

    FullSpeedKeyboard fast;
};

TEST_P(InlineLoadDesktop, TwoThousandCharactersAtFullSpeedArriveWholeAndInOrder)
{
    makeDelegate(platform);
    ASSERT_TRUE(fast.ok());
    ASSERT_TRUE(focusArea());
    const QString text = load::loadText(2000);
    ASSERT_EQ(text.size(), 2000);
    ASSERT_TRUE(fast.type(text));
    const bool arrived = waitForText(*target, QStringLiteral("area"), text, 30.0);
    const QString got = textOf(*target, "area");
    if (!arrived) {
        qsizetype same = 0;
        while (same < got.size() && same < text.size() && got[same] == text[same])
            ++same;
        FAIL() << "the field differs from character " << same << " (" << got.size() << " of " << text.size()
               << " characters)";
    }
    // Nothing was held back, no panel stays up, and the tap is still running.
    EXPECT_TRUE(panelGone(3.0));
    pauseFor(0.5);
    EXPECT_EQ(textOf(*target, "area"), text);
    EXPECT_TRUE(delegate->keyboardMonitor().isActive());
    EXPECT_FALSE(delegate->keyboardMonitor().status().failed);
}

TEST_P(InlineLoadDesktop, AHundredReplacementsInARowGiveTheClipboardBackEachTimeAndKeepMemoryFlat)
{
    makeDelegate(platform);
    ASSERT_TRUE(focusArea());
    ASSERT_TRUE(platform->pasteboard().writeItems(userClipboard()).has_value());
    ASSERT_TRUE(clipboardIsTheUsers());

    // The panel's first candidate, and its item.
    const auto first = openSmi();
    ASSERT_TRUE(first);
    const QString value = *first;
    const QString item = delegate->inlineSession()->matches.items.first().id;
    delegate->dismissInline(true);
    ASSERT_TRUE(target->setText(QStringLiteral("area"), QString()));

    // One round: ":smi" and Return, the clipboard back, a space. A Return whose re-validation
    // cannot read the field within its 0.05 s is refused (the token stays, nothing else
    // changes) and the round is typed again: a loaded desktop may do that now and then.
    QString expected;
    int refused = 0;
    auto round = [&](int number) {
        const QString replaced = expected + value;
        bool done = false;
        for (int attempt = 0; attempt < 2 && !done; ++attempt) {
            const auto shown = openSmi();
            ASSERT_TRUE(shown) << "round " << number << ": the panel never opened";
            ASSERT_EQ(*shown, value) << "round " << number << ": usage keeps the item first";
            user.pressKey(KeyCode::Return, 0);
            done = waitForText(*target, QStringLiteral("area"), replaced, 5.0);
            if (!done) {
                ASSERT_EQ(textOf(*target, "area"), expected + QStringLiteral(":smi"))
                    << "round " << number << ": " << delegate->inlineTextReplacer().lastFailure().toStdString();
                ASSERT_TRUE(panelGone());
                ++refused;
                ASSERT_TRUE(target->setText(QStringLiteral("area"), expected, expected.size()));
            }
        }
        ASSERT_TRUE(done) << "round " << number << ": refused twice";
        ASSERT_TRUE(waitFor([&] { return clipboardIsTheUsers(); }, 3.0))
            << "round " << number << ": the clipboard never came back";
        user.typeText(QStringLiteral(" "));
        expected = replaced + QLatin1Char(' ');
        ASSERT_TRUE(waitForText(*target, QStringLiteral("area"), expected)) << "round " << number;
    };

    // A first round brings every lazily made part into being before memory is read.
    round(0);
    ASSERT_FALSE(HasFatalFailure());
    const int64_t usesBefore = library->usage(item).insertions;
    const double memoryBefore = residentMegabytes();
    constexpr int rounds = 100;
    for (int number = 1; number <= rounds; ++number) {
        round(number);
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_LE(refused, 5);
    pauseFor(0.3);
    EXPECT_EQ(textOf(*target, "area"), expected);
    EXPECT_EQ(textOf(*target, "area").count(value + QLatin1Char(' ')), rounds + 1);
    EXPECT_FALSE(textOf(*target, "area").contains(QLatin1Char('\n')));
    EXPECT_TRUE(waitFor([&] { return library->usage(item).insertions == usesBefore + rounds; }, 3.0))
        << library->usage(item).insertions;
    EXPECT_TRUE(clipboardIsTheUsers());
    const double growth = residentMegabytes() - memoryBefore;
    EXPECT_LT(growth, 5.0) << "resident memory grew by " << growth << " MB";
}

TEST_P(InlineLoadDesktop, KeysTypedDuringAReplacementLandAfterTheValueOrAreRefusedWithNothingLost)
{
    makeDelegate(platform);
    ASSERT_TRUE(fast.ok());
    ASSERT_TRUE(focusArea());
    ASSERT_TRUE(platform->pasteboard().writeItems(userClipboard()).has_value());
    struct Case {
        const char* name;
        double after; // seconds between Return and the first key
        bool burst;   // every key at once, or a fast typist's 15 ms apart
    };
    const Case cases[] = {{"in the same burst", 0, true},
                          {"typed on at once", 0, false},
                          {"while the token is selected", 0.03, true},
                          {"typed on while the token is selected", 0.03, false},
                          {"while the paste is checked", 0.15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(target->setText(QStringLiteral("area"), QStringLiteral("ci "), 3));
        const auto value = openSmi();
        ASSERT_TRUE(value);
        user.pressKey(KeyCode::Return, 0);
        if (c.after > 0)
            pauseFor(c.after);
        if (c.burst)
            ASSERT_TRUE(fast.type(QStringLiteral("abc de")));
        else
            user.typeText(QStringLiteral("abc de"));
        // The keys land after the value; or the commit saw them first and was refused (the
        // re-validation found the token gone): the token and every key stay, nothing else.
        const QString replaced = QStringLiteral("ci ") + *value + QStringLiteral("abc de");
        const QString refused = QStringLiteral("ci :smiabc de");
        EXPECT_TRUE(waitFor(
            [&] {
                const QString text = textOf(*target, "area");
                return text == replaced || text == refused;
            },
            5.0))
            << textOf(*target, "area").toStdString() << " / "
            << delegate->inlineTextReplacer().lastFailure().toStdString();
        pauseFor(0.5);
        const QString text = textOf(*target, "area");
        EXPECT_TRUE(text == replaced || text == refused) << text.toStdString();
        EXPECT_TRUE(waitFor([&] { return clipboardIsTheUsers(); }, 3.0));
        EXPECT_TRUE(panelGone());
    }
}

TEST_P(InlineLoadDesktop, AFrozenTargetLosesItsPanelAndGetsItsKeysOnceItRunsAgain)
{
    makeDelegate(platform);
    ASSERT_TRUE(focusArea());
    user.typeText(QStringLiteral("ci "));
    ASSERT_TRUE(openSmi());
    ASSERT_EQ(::kill(target->pid(), SIGSTOP), 0);
    const double stoppedAt = Clock::system().uptime();
    // A key the lease may still hold: reported to the session, or passed on to the target.
    user.pressKey(KeyCode::DownArrow, 0);
    // The passes cannot read a frozen field: the session ends with its lease.
    EXPECT_TRUE(panelGone(2.0));
    const double closedAfter = Clock::system().uptime() - stoppedAt;
    EXPECT_LT(closedAfter, 2.0);
    EXPECT_FALSE(delegate->keyboardMonitor().status().snapshot.has_value());
    // Keys typed into the frozen target wait for it, none is taken.
    user.typeText(QStringLiteral(" ok"));
    user.pressKey(KeyCode::Return, 0);
    ASSERT_EQ(::kill(target->pid(), SIGCONT), 0);
    const QString text = QStringLiteral("ci :smi ok\n");
    EXPECT_TRUE(waitForText(*target, QStringLiteral("area"), text, 5.0)) << textOf(*target, "area").toStdString();

    // Typing works normally again, the panel included.
    user.typeText(QStringLiteral("go :smi"));
    EXPECT_TRUE(panelShown(QStringLiteral("smi")));
    EXPECT_TRUE(delegate->keyboardMonitor().isActive());
}

INSTANTIATE_TEST_SUITE_P(Editors, InlineLoadDesktop, ::testing::Values(Toolkit::Qt, Toolkit::Gtk), toolkitParamName);

// The platform's taps, late to take the whole keyboard as a loaded machine runs the tap's thread
// late: once armed, that thread waits at a gate until the fixture opens it, then a hook runs on it
// right before they take it. A gate still shut after gateLimit is noted: the test fails then.
class LateTapFactory final : public EventTapFactory {
public:
    static constexpr auto gateLimit = std::chrono::seconds(5);

    explicit LateTapFactory(std::shared_ptr<EventTapFactory> real) : real_(std::move(real)) { }
    std::unique_ptr<EventTap> create(const EventTapSpec& tapSpec, EventTap::Callback callback) override
    {
        auto tap = real_->create(tapSpec, std::move(callback));
        if (!tap)
            return tap;
        return std::make_unique<LateTap>(std::move(tap), hook_);
    }
    std::optional<QList<EventTapInfo>> tapList() override { return real_->tapList(); }
    bool preflightListenEventAccess() override { return real_->preflightListenEventAccess(); }
    bool requestListenEventAccess() override { return real_->requestListenEventAccess(); }

    // Runs once, on the tap's thread, before the tap next takes every key.
    void beforeTakingEveryKey(std::function<void()> work)
    {
        std::lock_guard lock(hook_->mutex);
        hook_->work = std::move(work);
    }
    // From now on the tap's thread waits at the gate before it takes every key, until open().
    void lateUntilOpened()
    {
        std::lock_guard lock(hook_->mutex);
        hook_->late = true;
        hook_->opened = false;
    }
    // Any thread: the waiting tap goes on at once, and every later one does not wait.
    void open()
    {
        {
            std::lock_guard lock(hook_->mutex);
            hook_->opened = true;
        }
        hook_->changed.notify_all();
    }
    // The tap gave up waiting at the gate, or waits there still: whatever the test saw, the gate
    // was never opened for it.
    bool gateShut() const
    {
        std::lock_guard lock(hook_->mutex);
        return hook_->timedOut || hook_->waiting;
    }

private:
    struct Hook {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::function<void()> work;
        bool late = false;
        bool opened = false;
        bool timedOut = false;
        bool waiting = false;
    };
    class LateTap final : public EventTap {
    public:
        LateTap(std::unique_ptr<EventTap> real, std::shared_ptr<Hook> hook) : real_(std::move(real)), hook_(hook) { }
        uint32_t tapID() const override { return real_->tapID(); }
        bool isListenOnly() const override { return real_->isListenOnly(); }
        bool isValid() const override { return real_->isValid(); }
        bool isEnabled() const override { return real_->isEnabled(); }
        void setEnabled(bool enabled) override { real_->setEnabled(enabled); }
        void stop() override { real_->stop(); }
        void setSwallowableKeys(const SwallowableKeys& keys) override
        {
            if (keys.allKeys && !real_->swallowableKeys().allKeys) {
                std::function<void()> work;
                {
                    std::unique_lock lock(hook_->mutex);
                    work = std::exchange(hook_->work, nullptr);
                    if (hook_->late) {
                        hook_->waiting = true;
                        if (!hook_->changed.wait_for(lock, gateLimit, [this] { return hook_->opened; }))
                            hook_->timedOut = true;
                        hook_->waiting = false;
                    }
                }
                if (work)
                    work();
            }
            real_->setSwallowableKeys(keys);
        }
        SwallowableKeys swallowableKeys() const override { return real_->swallowableKeys(); }
        void afterEventsSoFar(std::function<void()> done) override { real_->afterEventsSoFar(std::move(done)); }

    private:
        std::unique_ptr<EventTap> real_;
        std::shared_ptr<Hook> hook_;
    };

    std::shared_ptr<EventTapFactory> real_;
    std::shared_ptr<Hook> hook_ = std::make_shared<Hook>();
};

// Calls back, on a thread of its own, when a property of the root window gets a value.
class RootPropertyWatch {
public:
    RootPropertyWatch(const char* name, std::function<void()> changed)
        : x_(XConnection::open()), stop_(::eventfd(0, EFD_CLOEXEC)), changed_(std::move(changed))
    {
        if (!x_ || stop_ < 0)
            return;
        property_ = x_->atom(name);
        XDeleteProperty(x_->display(), x_->rootWindow(), property_);
        XSelectInput(x_->display(), x_->rootWindow(), PropertyChangeMask);
        XSync(x_->display(), False);
        thread_ = std::thread([this] { run(); });
    }
    ~RootPropertyWatch()
    {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
            thread_.join();
        }
        if (stop_ >= 0)
            ::close(stop_);
    }
    bool ok() const { return thread_.joinable(); }

private:
    void run()
    {
        Display* dpy = x_->display();
        pollfd fds[2] = {{x_->fd(), POLLIN, 0}, {stop_, POLLIN, 0}};
        for (;;) {
            while (XPending(dpy)) {
                XEvent event;
                XNextEvent(dpy, &event);
                if (event.type == PropertyNotify && event.xproperty.atom == property_
                    && event.xproperty.state == PropertyNewValue)
                    changed_();
            }
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP)))
                return;
        }
    }

    std::unique_ptr<XConnection> x_;
    const int stop_;
    std::function<void()> changed_;
    Atom property_ = 0;
    std::thread thread_;
};

// A replacement whose tap takes the whole keyboard late: the user's keys never meet the selected token.
class InlineLateKeyHold : public InlineLoadDesktop {
protected:
    void SetUp() override
    {
        InlineLoadDesktop::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Platform::Facilities facilities = platform->facilities();
        taps = std::make_shared<LateTapFactory>(facilities.eventTaps);
        facilities.eventTaps = taps;
        makeDelegate(std::make_shared<Platform>(platform->backendName(), facilities));
        ASSERT_TRUE(focusArea());
        ASSERT_TRUE(target->setText(QStringLiteral("area"), QStringLiteral("ci "), 3));
        // Late until the replacement waits for the hold, or the editor has typed on the selected
        // token (which a replacement that does not wait lets happen).
        taps->lateUntilOpened();
        delegate->inlineTextReplacer().onAwaitingHeldKeys = [taps = taps] { taps->open(); };
        typedOnSelection =
            std::make_unique<RootPropertyWatch>("PICTOKEY_TYPED_ON_SELECTION", [taps = taps] { taps->open(); });
        ASSERT_TRUE(typedOnSelection->ok());
    }

    void TearDown() override
    {
        if (taps) {
            EXPECT_FALSE(taps->gateShut()) << "the tap waited at its gate and neither event came";
            taps->open(); // a tap still waiting goes on, and the delegate can end
        }
        typedOnSelection.reset();
        InlineLoadDesktop::TearDown();
    }

    std::shared_ptr<LateTapFactory> taps;
    std::unique_ptr<RootPropertyWatch> typedOnSelection;
};

TEST_P(InlineLateKeyHold, KeysTypedAsTheTokenIsSelectedFollowTheValue)
{
    // The editor types the moment the token shows selected.
    ASSERT_TRUE(target->typeOnSelection(QStringLiteral("area"), QStringLiteral("abc de")));
    const auto value = openSmi();
    ASSERT_TRUE(value);
    user.pressKey(KeyCode::Return, 0);
    const QString replaced = QStringLiteral("ci ") + *value + QStringLiteral("abc de");
    EXPECT_TRUE(waitForText(*target, QStringLiteral("area"), replaced, 5.0))
        << textOf(*target, "area").toStdString() << " / " << delegate->inlineTextReplacer().lastFailure().toStdString();
    EXPECT_TRUE(panelGone());
}

TEST_P(InlineLateKeyHold, KeysThatReachTheFieldBeforeTheHoldStopTheReplacementBeforeItSelects)
{
    // Typed while the tap is late to take the keyboard: they reach the editor, after the token.
    FullSpeedKeyboard* keyboard = &fast;
    std::atomic<bool> typed{false};
    taps->beforeTakingEveryKey([keyboard, &typed] { typed = keyboard->type(QStringLiteral("abc de")); });
    const auto value = openSmi();
    ASSERT_TRUE(value);
    user.pressKey(KeyCode::Return, 0);
    const QString refused = QStringLiteral("ci :smiabc de");
    EXPECT_TRUE(waitForText(*target, QStringLiteral("area"), refused, 5.0))
        << textOf(*target, "area").toStdString() << " / " << delegate->inlineTextReplacer().lastFailure().toStdString();
    EXPECT_TRUE(typed);
    EXPECT_TRUE(waitFor([&] { return !delegate->inlineTextReplacer().targetPID(); }, 3.0));
    EXPECT_EQ(delegate->inlineTextReplacer().lastFailure(), QStringLiteral("interrupted"));
    EXPECT_EQ(textOf(*target, "area"), refused);
}

INSTANTIATE_TEST_SUITE_P(Editors, InlineLateKeyHold, ::testing::Values(Toolkit::Qt, Toolkit::Gtk), toolkitParamName);

// The platform's taps, noting the recording connection of each tap made (the test kills that client).
class NotingTapFactory final : public EventTapFactory {
public:
    explicit NotingTapFactory(std::shared_ptr<EventTapFactory> real) : real_(std::move(real)) { }
    std::unique_ptr<EventTap> create(const EventTapSpec& tapSpec, EventTap::Callback callback) override
    {
        auto tap = real_->create(tapSpec, std::move(callback));
        if (auto* made = dynamic_cast<LinuxEventTap*>(tap.get())) {
            std::lock_guard lock(mutex_);
            recordings_.append(made->recordingConnectionResource());
        }
        return tap;
    }
    std::optional<QList<EventTapInfo>> tapList() override { return real_->tapList(); }
    bool preflightListenEventAccess() override { return real_->preflightListenEventAccess(); }
    bool requestListenEventAccess() override { return real_->requestListenEventAccess(); }

    QList<unsigned long> recordings() const
    {
        std::lock_guard lock(mutex_);
        return recordings_;
    }

private:
    std::shared_ptr<EventTapFactory> real_;
    mutable std::mutex mutex_;
    QList<unsigned long> recordings_;
};

class InlineLoadTapLoss : public InlineDelegateTest { };

TEST_P(InlineLoadTapLoss, ALostRecordingConnectionIsRecordedAndTheTapComesBackAfterItsBackOff)
{
    Platform::Facilities facilities = platform->facilities();
    auto taps = std::make_shared<NotingTapFactory>(facilities.eventTaps);
    facilities.eventTaps = taps;
    makeDelegate(std::make_shared<Platform>(platform->backendName(), facilities));
    ASSERT_FALSE(taps->recordings().isEmpty());
    ASSERT_FALSE(target->focusField(*platform, QStringLiteral("area"), QString()).isNull());
    ASSERT_TRUE(focusAndWait(*target, QStringLiteral("area")));
    const int64_t generation = delegate->keyboardMonitor().status().generation;

    auto killer = XConnection::open();
    ASSERT_TRUE(killer);
    XKillClient(killer->display(), taps->recordings().last());
    XSync(killer->display(), False);
    ASSERT_TRUE(waitFor([&] { return delegate->keyboardMonitor().status().failed; }, 3.0));
    const auto failed = delegate->keyboardMonitor().status();
    EXPECT_EQ(failed.failureReason, KeyboardMonitor::FailureReason::UserInput);
    EXPECT_FALSE(failed.active);
    EXPECT_EQ(failed.recovery.consecutiveFailures, 1);

    // During the gap no key is taken, the trigger included.
    user.typeText(QStringLiteral("gap :smi "));
    EXPECT_TRUE(waitForText(*target, QStringLiteral("area"), QStringLiteral("gap :smi ")));
    EXPECT_FALSE(delegate->inlineSession());

    // The health watch restarts the tap once the back-off has passed, and not before.
    const double backOff = *failed.failureRecordedAt + 5.0;
    ASSERT_TRUE(waitFor([&] { return delegate->keyboardMonitor().isActive(); }, 12.0));
    EXPECT_GE(Clock::system().uptime(), backOff);
    EXPECT_GT(delegate->keyboardMonitor().status().generation, generation);
    EXPECT_EQ(taps->recordings().size(), 2);
    QStringList events;
    for (const auto& entry : delegate->keyboardMonitor().diagnostics().entries())
        events.append(entry.event);
    const qsizetype failure = events.lastIndexOf(QStringLiteral("failure-userInput"));
    ASSERT_GE(failure, 0) << events.join(u',').toStdString();
    EXPECT_GT(events.lastIndexOf(QStringLiteral("tap-started")), failure) << events.join(u',').toStdString();

    user.typeText(QStringLiteral(":smi"));
    EXPECT_TRUE(waitFor([&] { return delegate->inlineSession() && panel && panel->isVisible(); }, 3.0));
    EXPECT_TRUE(waitForText(*target, QStringLiteral("area"), QStringLiteral("gap :smi :smi")));
}

INSTANTIATE_TEST_SUITE_P(Editors, InlineLoadTapLoss, ::testing::Values(Toolkit::Qt), toolkitParamName);

} // namespace
} // namespace pictokey::testing
