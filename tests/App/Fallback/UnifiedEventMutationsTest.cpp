// One delivery's poster on the simulated desktop: its serial queue, its gates
// and cancellation, the clean-up Right Arrow, the replays of the user's keys
// and of a native tail, and the destination lease its checks read.
#include "App/Fallback/UnifiedDestinationLease.h"
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/OwnEventMarkers.h"
#include "Foundation/Semaphore.h"
#include "Platform/Sim/SimTestFixture.h"

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using Context = UnifiedInputState::Context;

class UnifiedEventMutationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        editor = world.sim.openTextEditor(QStringLiteral("hello"), QStringLiteral("org.example.Notes"));
        world.sim.keyboard().clearDeliveries();
    }

    std::shared_ptr<UnifiedEventMutations> make(std::function<bool()> valid = [] { return true; })
    {
        UnifiedEventMutations::Environment environment;
        environment.poster = world.platform->facilities().eventPoster;
        environment.mainQueue = &world.queue;
        auto mutations = std::make_shared<UnifiedEventMutations>(editor.app->pid(), valid, valid, valid, environment);
        mutations->onUnreplayedEvent = [this](const KeyEvent& event) {
            std::lock_guard lock(mutex);
            unreplayed.append(event);
        };
        return mutations;
    }

    // Holds the delivery's queue until the returned semaphore is signalled. It returns once the queue is
    // held: a cancellation made before the holding step ran would let it pass without waiting.
    static std::shared_ptr<Semaphore> holdQueue(UnifiedEventMutations& mutations)
    {
        auto release = std::make_shared<Semaphore>(0);
        auto entered = std::make_shared<Semaphore>(0);
        mutations.replayNativeTail({KeyEvent{}},
                                   [release, entered] {
                                       entered->signal();
                                       return !release->waitFor(10.0);
                                   },
                                   {});
        EXPECT_TRUE(entered->waitFor(5.0));
        return release;
    }

    // Lets the queue run out, then delivers what it posted.
    void settle(UnifiedEventMutations& mutations)
    {
        ASSERT_TRUE(mutations.waitUntilQueuedWorkRan(5.0));
        world.queue.advance(0.01);
    }

    // The posted events that reached the desktop, as "down:code:flags" / "up:code".
    QStringList posted() const
    {
        QStringList result;
        for (const SimDelivery& delivery : world.sim.keyboard().deliveries()) {
            if (delivery.origin == SimDelivery::Origin::User)
                continue;
            const KeyEvent& e = delivery.event;
            EXPECT_TRUE(OwnEventMarker::isOwn(e));
            if (e.type == EventType::KeyDown)
                result.append(QStringLiteral("down:%1:%2").arg(e.keyCode).arg(e.flags & EventFlag::Chord ? 'c' : '-'));
            else if (e.type == EventType::KeyUp)
                result.append(QStringLiteral("up:%1").arg(e.keyCode));
        }
        return result;
    }

    KeyEvent userKey(EventType type, uint16_t code, EventFlags flags = 0, const QString& text = {}) const
    {
        KeyEvent event;
        event.type = type;
        event.keyCode = code;
        event.flags = flags;
        event.text = text;
        event.targetPid = editor.app->pid();
        return event;
    }

    SimWorld world;
    SimDesktop::Editor editor;
    std::mutex mutex;
    QList<KeyEvent> unreplayed;
};

TEST_F(UnifiedEventMutationsTest, NothingPostsOnceCancelledNotEvenWhatWasQueuedBefore)
{
    auto mutations = make();
    auto release = holdQueue(*mutations);
    ASSERT_TRUE(mutations->key(KeyCode::LeftArrow, EventFlag::Shift)); // queued, not yet run
    ASSERT_TRUE(mutations->unicode(QStringLiteral("x")));
    mutations->cancelForContextChange(false);
    EXPECT_FALSE(mutations->key(KeyCode::LeftArrow, EventFlag::Shift));
    EXPECT_FALSE(mutations->unicode(QStringLiteral("x")));
    EXPECT_FALSE(mutations->prepareComposition(KeyCode::B, KeyCode::F));
    release->signal();
    settle(*mutations);
    EXPECT_EQ(posted(), QStringList());
    EXPECT_EQ(editor.field->text(), QStringLiteral("hello"));
    EXPECT_TRUE(mutations->cleanupFinished());
}

TEST_F(UnifiedEventMutationsTest, ACancelledSelectionIsCollapsedByExactlyOneRightArrow)
{
    auto mutations = make();
    ASSERT_TRUE(mutations->key(KeyCode::LeftArrow, EventFlag::Shift));
    settle(*mutations);
    EXPECT_EQ(editor.field->selection(), (TextRange{4, 1}));
    world.sim.keyboard().clearDeliveries();

    mutations->cancelForContextChange(true);
    mutations->cancelForContextChange(true);
    settle(*mutations);
    EXPECT_EQ(posted(), (QStringList{QStringLiteral("down:124:-"), QStringLiteral("up:124")}));
    EXPECT_EQ(editor.field->selection(), (TextRange{5, 0}));
    EXPECT_TRUE(mutations->cleanupFinished());
}

TEST_F(UnifiedEventMutationsTest, WithoutAPostedSelectionOrAllowanceTheCleanUpPostsNothing)
{
    struct Case {
        const char* name;
        bool selected;
        bool allowCleanup;
        bool cleanupValid;
    };
    const Case cases[] = {
        {"nothing selected", false, true, true},
        {"clean-up not allowed", true, false, true},
        {"field no longer valid", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto valid = std::make_shared<std::atomic<bool>>(true);
        UnifiedEventMutations::Environment environment;
        environment.poster = world.platform->facilities().eventPoster;
        environment.mainQueue = &world.queue;
        auto mutations = std::make_shared<UnifiedEventMutations>(
            editor.app->pid(), [] { return true; }, [] { return true; }, [valid] { return valid->load(); },
            environment);
        if (c.selected) {
            ASSERT_TRUE(mutations->key(KeyCode::LeftArrow, EventFlag::Shift));
        }
        settle(*mutations);
        world.sim.keyboard().clearDeliveries();
        *valid = c.cleanupValid;
        mutations->cancelForContextChange(c.allowCleanup);
        settle(*mutations);
        EXPECT_EQ(posted(), QStringList());
        EXPECT_TRUE(mutations->cleanupFinished());
        editor.field->setText(QStringLiteral("hello"));
    }
}

TEST_F(UnifiedEventMutationsTest, TheRecipientFailsafeCollapsesOnceAndReplaysInOrderCompletingOnce)
{
    auto mutations = make();
    ASSERT_TRUE(mutations->key(KeyCode::LeftArrow, EventFlag::Shift));
    settle(*mutations);
    world.sim.keyboard().clearDeliveries();

    auto release = holdQueue(*mutations);
    std::atomic<int> first{0}, second{0};
    EXPECT_TRUE(
        mutations->replayWithRecipientFailsafe(userKey(EventType::KeyDown, KeyCode::X, 0, u"x"_s), [&] { ++first; }));
    EXPECT_TRUE(
        mutations->replayWithRecipientFailsafe(userKey(EventType::KeyDown, KeyCode::Y, 0, u"y"_s), [&] { ++second; }));
    EXPECT_TRUE(mutations->isCancelled());
    EXPECT_FALSE(mutations->recipientCleanupFinished());
    release->signal();
    settle(*mutations);
    EXPECT_EQ(posted(),
              (QStringList{QStringLiteral("down:124:-"), QStringLiteral("up:124"), QStringLiteral("down:7:-"),
                           QStringLiteral("down:16:-"), QStringLiteral("up:7"), QStringLiteral("up:16")}));
    EXPECT_EQ(editor.field->text(), QStringLiteral("helloxy"));
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 1);
    EXPECT_TRUE(mutations->recipientCleanupFinished());

    // Once that clean-up is over and nothing waits, the next key passes by itself.
    std::atomic<int> third{0};
    EXPECT_FALSE(mutations->replayWithRecipientFailsafe(userKey(EventType::KeyDown, KeyCode::Z), [&] { ++third; }));
    EXPECT_EQ(third.load(), 1);
    // An event aimed at another process is never taken, and its completion never runs.
    KeyEvent elsewhere = userKey(EventType::KeyDown, KeyCode::Z);
    elsewhere.targetPid = editor.app->pid() + 1;
    EXPECT_FALSE(mutations->replayWithRecipientFailsafe(elsewhere, [&] { ++third; }));
    EXPECT_EQ(third.load(), 1);
}

TEST_F(UnifiedEventMutationsTest, AReturnCleansUpAtTheRecipientWithoutAReplay)
{
    auto mutations = make();
    ASSERT_TRUE(mutations->key(KeyCode::LeftArrow, EventFlag::Shift));
    settle(*mutations);
    world.sim.keyboard().clearDeliveries();
    std::atomic<int> first{0}, second{0};
    auto release = holdQueue(*mutations);
    mutations->cleanupAtReliableRecipient([&] { ++first; });
    mutations->cleanupAtReliableRecipient([&] { ++second; });
    release->signal();
    settle(*mutations);
    EXPECT_EQ(posted(), (QStringList{QStringLiteral("down:124:-"), QStringLiteral("up:124")}));
    EXPECT_EQ(first.load(), 0); // only the last queued completes, once the collapse went out
    EXPECT_EQ(second.load(), 1);
    EXPECT_TRUE(mutations->recipientCleanupFinished());

    // Asked again once all is over, it posts nothing more and completes.
    world.sim.keyboard().clearDeliveries();
    std::atomic<int> third{0};
    mutations->cleanupAtReliableRecipient([&] { ++third; });
    settle(*mutations);
    EXPECT_EQ(posted(), QStringList());
    EXPECT_EQ(third.load(), 1);
}

TEST_F(UnifiedEventMutationsTest, AReplayAfterTheSelectionCleanUpGoesOutOnlyWhileValid)
{
    auto valid = std::make_shared<std::atomic<bool>>(true);
    auto mutations = make([valid] { return valid->load(); });
    ASSERT_TRUE(mutations->key(KeyCode::LeftArrow, EventFlag::Shift));
    settle(*mutations);
    world.sim.keyboard().clearDeliveries();

    ASSERT_TRUE(mutations->enqueueReplay(userKey(EventType::KeyDown, KeyCode::X, 0, u"x"_s),
                                         [valid] { return valid->load(); }));
    settle(*mutations);
    EXPECT_EQ(posted(),
              (QStringList{QStringLiteral("down:124:-"), QStringLiteral("up:124"), QStringLiteral("down:7:-"),
                           QStringLiteral("up:7")}));
    EXPECT_EQ(editor.field->text(), QStringLiteral("hellox"));
    // The clean-up ran and nothing waits: the caller lets the next key through itself.
    EXPECT_FALSE(mutations->enqueueReplay(userKey(EventType::KeyDown, KeyCode::Y), [] { return true; }));

    // Queued behind other work, an invalid destination gets nothing; the event is handed on.
    auto other = make([valid] { return valid->load(); });
    auto release = holdQueue(*other);
    ASSERT_TRUE(
        other->enqueueReplay(userKey(EventType::KeyDown, KeyCode::Z, 0, u"z"_s), [valid] { return valid->load(); }));
    *valid = false;
    release->signal();
    settle(*other);
    ASSERT_EQ(unreplayed.size(), 1);
    EXPECT_EQ(unreplayed.first().text, QStringLiteral("z"));
    EXPECT_FALSE(OwnEventMarker::isOwn(unreplayed.first()));
}

TEST_F(UnifiedEventMutationsTest, AReplayTheDesktopRefusesIsHandedOnExactlyOnce)
{
    struct Case {
        const char* name;
        std::function<bool(UnifiedEventMutations&, const KeyEvent&)> replay;
    };
    const Case cases[] = {
        {"tracked", [](UnifiedEventMutations& m, const KeyEvent& e) { return m.cancelTrackedAndReplay(e); }},
        {"after clean-up",
         [](UnifiedEventMutations& m, const KeyEvent& e) { return m.enqueueReplay(e, [] { return true; }); }},
        {"recipient fail-safe",
         [](UnifiedEventMutations& m, const KeyEvent& e) { return m.replayWithRecipientFailsafe(e, {}); }},
    };
    const auto other = world.sim.openTextEditor(QString(), QStringLiteral("org.example.Other"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unreplayed.clear();
        world.sim.activate(other.app->pid()); // the destination lost the focus: X11 refuses posts to it
        world.queue.runUntilIdle();
        auto mutations = make();
        ASSERT_TRUE(c.replay(*mutations, userKey(EventType::KeyDown, KeyCode::X, 0, u"x"_s)));
        settle(*mutations);
        ASSERT_EQ(unreplayed.size(), 1);
        EXPECT_EQ(unreplayed.first().text, QStringLiteral("x"));
        EXPECT_EQ(other.field->text(), QString());
        EXPECT_TRUE(mutations->cleanupFinished() || mutations->recipientCleanupFinished());
    }
}

// The desktop keeps a key down until the device that pressed it lets it go: every key a replay
// presses gets its release from this object, whether the user's own key up comes before the
// replay ran (and is replayed) or after it (and passes by itself, from the user's keyboard).
TEST_F(UnifiedEventMutationsTest, EveryKeyAReplayPressesIsLetGoOnceWhenTheUsersKeyUpComes)
{
    using Replay = std::function<bool(UnifiedEventMutations&, const KeyEvent&)>;
    struct Path {
        const char* name;
        Replay replay;
    };
    const Path paths[] = {
        {"after the clean-up",
         [](UnifiedEventMutations& m, const KeyEvent& e) { return m.enqueueReplay(e, [] { return true; }); }},
        {"after a tracked paste",
         [](UnifiedEventMutations& m, const KeyEvent& e) { return m.cancelTrackedAndReplay(e); }},
        {"after the recipient's clean-up",
         [](UnifiedEventMutations& m, const KeyEvent& e) { return m.replayWithRecipientFailsafe(e, {}); }},
    };
    struct Key {
        const char* name;
        QList<KeyEvent> downs; // pressed in this order, let go in the reverse one
    };
    const auto modifier = [this](uint16_t code, EventFlags flags) {
        return userKey(EventType::FlagsChanged, code, flags);
    };
    const Key keys[] = {
        {"an arrow", {userKey(EventType::KeyDown, KeyCode::LeftArrow, EventFlag::SecondaryFn)}},
        {"a function key", {userKey(EventType::KeyDown, 96, EventFlag::SecondaryFn)}},
        {"a letter", {userKey(EventType::KeyDown, KeyCode::X, 0, u"x"_s)}},
        {"Shift", {modifier(KeyCode::Shift, EventFlag::Shift | EventFlag::LeftShiftDevice)}},
        {"Control", {modifier(KeyCode::Control, EventFlag::Control | EventFlag::LeftControlDevice)}},
        {"Shift held over an arrow",
         {modifier(KeyCode::Shift, EventFlag::Shift | EventFlag::LeftShiftDevice),
          userKey(EventType::KeyDown, KeyCode::LeftArrow, EventFlag::Shift | EventFlag::SecondaryFn)}},
    };
    const auto releaseOf = [this](const KeyEvent& down) {
        if (down.type == EventType::FlagsChanged)
            return userKey(EventType::FlagsChanged, uint16_t(down.keyCode), 0);
        return userKey(EventType::KeyUp, uint16_t(down.keyCode), down.flags);
    };
    for (const Path& path : paths) {
        for (const Key& key : keys) {
            for (const bool upBeforeTheReplay : {true, false}) {
                SCOPED_TRACE(std::string(path.name) + ", " + key.name
                             + (upBeforeTheReplay ? ", key up before the replay ran" : ", key up after it"));
                editor.field->setText(QStringLiteral("hello"));
                world.sim.keyboard().clearDeliveries();
                auto mutations = make();
                auto release = holdQueue(*mutations);
                for (const KeyEvent& down : key.downs)
                    ASSERT_TRUE(path.replay(*mutations, down));
                if (!upBeforeTheReplay) {
                    release->signal();
                    settle(*mutations);
                }
                for (auto it = key.downs.crbegin(); it != key.downs.crend(); ++it)
                    path.replay(*mutations, releaseOf(*it)); // taken or passed by itself
                release->signal();
                settle(*mutations);
                // Per key: exactly one press and, after it, exactly one release.
                QMap<int64_t, QString> perKey;
                for (const SimDelivery& delivery : world.sim.keyboard().deliveries()) {
                    if (delivery.origin == SimDelivery::Origin::User)
                        continue;
                    const KeyEvent& e = delivery.event;
                    const bool press = e.type == EventType::KeyDown
                        || (e.type == EventType::FlagsChanged && (e.flags & EventFlag::ShiftControlOptionCommand));
                    perKey[e.keyCode] += press ? u'v' : u'^';
                }
                EXPECT_EQ(perKey.size(), key.downs.size());
                for (auto it = perKey.cbegin(); it != perKey.cend(); ++it)
                    EXPECT_EQ(it.value(), QStringLiteral("v^")) << "key " << it.key();
                EXPECT_TRUE(unreplayed.isEmpty());
            }
        }
    }
}

TEST_F(UnifiedEventMutationsTest, ANativeTailStopsAtAChordAndReleasesWhatItLeftDown)
{
    auto mutations = make();
    std::optional<int> consumed;
    const QList<KeyEvent> tail{
        userKey(EventType::KeyDown, KeyCode::A, 0, u"a"_s),
        userKey(EventType::KeyUp, KeyCode::A, 0, u"a"_s),
        userKey(EventType::KeyDown, KeyCode::B, EventFlag::Shift, u"B"_s),
        userKey(EventType::KeyDown, KeyCode::V, EventFlag::Command, u"v"_s),
        userKey(EventType::KeyDown, KeyCode::C, 0, u"c"_s),
    };
    mutations->replayNativeTail(
        tail, [] { return true; }, [&](int n) { consumed = n; });
    settle(*mutations);
    EXPECT_EQ(consumed, 3);
    EXPECT_EQ(posted(),
              (QStringList{QStringLiteral("down:0:-"), QStringLiteral("up:0"), QStringLiteral("down:11:-"),
                           QStringLiteral("up:11")}));
    EXPECT_EQ(editor.field->text(), QStringLiteral("helloaB")); // typed by key code, with Shift

    // B's real key up comes in a later tail: it was released already and is not posted again.
    world.sim.keyboard().clearDeliveries();
    consumed.reset();
    mutations->replayNativeTail(
        {userKey(EventType::KeyUp, KeyCode::B, EventFlag::Shift), userKey(EventType::KeyDown, KeyCode::Return),
         userKey(EventType::KeyDown, KeyCode::C, 0, u"c"_s)},
        [] { return true; }, [&](int n) { consumed = n; });
    settle(*mutations);
    EXPECT_EQ(consumed, 3);
    EXPECT_EQ(posted(), (QStringList{QStringLiteral("down:8:-"), QStringLiteral("up:8")}));
    EXPECT_EQ(editor.field->text(), QStringLiteral("helloaBc"));
}

TEST_F(UnifiedEventMutationsTest, ANativeTailStopsAtARefusedPostAndCountsWhatWentOut)
{
    auto mutations = make();
    auto valid = std::make_shared<std::atomic<int>>(2); // finalValid holds for two events
    std::optional<int> consumed;
    mutations->replayNativeTail(
        {userKey(EventType::KeyDown, KeyCode::A), userKey(EventType::KeyDown, KeyCode::B),
         userKey(EventType::KeyDown, KeyCode::C)},
        [valid] { return valid->fetch_sub(1) > 0; }, [&](int n) { consumed = n; });
    settle(*mutations);
    EXPECT_EQ(consumed, 2);
    EXPECT_EQ(editor.field->text(), QStringLiteral("helloab"));

    // The focus moved away: the first post is refused, nothing is counted and nothing stays down.
    const auto other = world.sim.openTextEditor(QString(), QStringLiteral("org.example.Other"));
    world.queue.runUntilIdle();
    world.sim.keyboard().clearDeliveries();
    consumed.reset();
    mutations->replayNativeTail(
        {userKey(EventType::KeyDown, KeyCode::D), userKey(EventType::KeyUp, KeyCode::D)}, [] { return true; },
        [&](int n) { consumed = n; });
    settle(*mutations);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(other.field->text(), QString());
    EXPECT_TRUE(unreplayed.isEmpty()) << "the caller keeps what was not counted";
}

TEST_F(UnifiedEventMutationsTest, TrackedPairsAndTheDrainReportOnTheMainQueueInOrder)
{
    auto mutations = make();
    auto poster = world.platform->facilities().eventPoster;
    auto post = [poster](const KeyEvent& event, EventTapLocation location) { return poster->post(location, event); };
    auto down = *poster->createKeyboardEvent(std::nullopt, KeyCode::Delete, true);
    auto up = *poster->createKeyboardEvent(std::nullopt, KeyCode::Delete, false);
    QStringList reports;
    mutations->trackedPair(
        down, up, EventTapLocation::HID, post, [] { return true; }, [] { return true; },
        [&](bool d, bool u) { reports.append(QStringLiteral("pair %1 %2").arg(d).arg(u)); });
    mutations->trackedPair(
        down, up, EventTapLocation::HID, post, [] { return false; }, [] { return true; },
        [&](bool d, bool u) { reports.append(QStringLiteral("pair %1 %2").arg(d).arg(u)); });
    mutations->afterTrackedDrain([&] { reports.append(QStringLiteral("drained")); });
    ASSERT_TRUE(mutations->waitUntilQueuedWorkRan(5.0));
    EXPECT_TRUE(reports.isEmpty()) << "reports wait for the main queue";
    world.queue.advance(0.01);
    EXPECT_EQ(reports, (QStringList{u"pair 1 1"_s, u"pair 0 0"_s, u"drained"_s}));
    EXPECT_EQ(editor.field->text(), QStringLiteral("hell"));

    mutations->cancelForContextChange(false);
    mutations->trackedPair(
        down, up, EventTapLocation::HID, post, [] { return true; }, [] { return true; },
        [&](bool d, bool u) { reports.append(QStringLiteral("pair %1 %2").arg(d).arg(u)); });
    settle(*mutations);
    EXPECT_EQ(reports.last(), u"pair 0 0"_s);
    EXPECT_EQ(editor.field->text(), QStringLiteral("hell"));
}

TEST_F(UnifiedEventMutationsTest, KeysAndTextNeedAFreshDestinationAndTheRightArrowOnlyTheDestination)
{
    auto fresh = std::make_shared<std::atomic<bool>>(false);
    UnifiedEventMutations::Environment environment;
    environment.poster = world.platform->facilities().eventPoster;
    environment.mainQueue = &world.queue;
    UnifiedEventMutations mutations(
        editor.app->pid(), [] { return true; }, [fresh] { return fresh->load(); }, {}, environment);
    ASSERT_TRUE(mutations.key(KeyCode::LeftArrow, EventFlag::Shift));
    ASSERT_TRUE(mutations.unicode(QStringLiteral("x")));
    ASSERT_TRUE(mutations.key(KeyCode::RightArrow, 0));
    settle(mutations);
    EXPECT_EQ(posted(), (QStringList{QStringLiteral("down:124:-"), QStringLiteral("up:124")}));

    world.sim.keyboard().clearDeliveries();
    *fresh = true;
    ASSERT_TRUE(mutations.unicode(QStringLiteral("☺ ok")));
    ASSERT_TRUE(mutations.prepareComposition(KeyCode::B, KeyCode::F));
    settle(mutations);
    EXPECT_EQ(editor.field->text(), QStringLiteral("hello☺ ok"));
    EXPECT_EQ(posted(),
              (QStringList{QStringLiteral("down:0:-"), QStringLiteral("up:0"), QStringLiteral("down:11:c"),
                           QStringLiteral("up:11"), QStringLiteral("down:3:c"), QStringLiteral("up:3")}));
}

TEST_F(UnifiedEventMutationsTest, TheUnicodeRouteTakesAtMost1024SafeUnits)
{
    auto& poster = *world.platform->facilities().eventPoster;
    const int32_t pid = editor.app->pid();
    editor.field->setText(QString());
    EXPECT_FALSE(UnifiedEventMutations::postUnicode(poster, QString(1025, u'a'), pid));
    EXPECT_FALSE(UnifiedEventMutations::postUnicode(poster, QString(), pid));
    EXPECT_FALSE(UnifiedEventMutations::postUnicode(poster, QStringLiteral("a\nb"), pid));
    EXPECT_FALSE(UnifiedEventMutations::postUnicode(poster, QStringLiteral("a\u2028b"), pid));
    world.queue.advance(0.01);
    EXPECT_EQ(posted(), QStringList());
    EXPECT_TRUE(UnifiedEventMutations::postUnicode(poster, QString(1024, u'a'), pid));
    world.queue.advance(0.01);
    EXPECT_EQ(editor.field->text(), QString(1024, u'a'));
}

TEST_F(UnifiedEventMutationsTest, ReplaysFromTheTapThreadRaceCancellationsWithoutLosingAnEvent)
{
    // Run under ThreadSanitizer too: the gates are the only state both threads touch.
    UnifiedEventMutations::Environment environment;
    environment.mainQueue = &world.queue;
    std::atomic<int> posts{0};
    environment.postKey = [&](uint16_t, EventFlags, int32_t) {
        ++posts;
        return true;
    };
    environment.postPhysical = [&](const KeyEvent&, int32_t) {
        ++posts;
        return true;
    };
    std::atomic<int> handedOn{0};
    for (int round = 0; round < 50; ++round) {
        posts = 0;
        handedOn = 0;
        UnifiedEventMutations mutations(
            editor.app->pid(), [] { return true; }, [] { return true; }, {}, environment);
        mutations.onUnreplayedEvent = [&](const KeyEvent&) { ++handedOn; };
        mutations.key(KeyCode::LeftArrow, EventFlag::Shift);
        std::atomic<int> taken{0};
        std::thread tap([&] {
            for (int i = 0; i < 20; ++i) {
                const KeyEvent event = userKey(EventType::KeyDown, KeyCode::X);
                if (i % 2 ? mutations.replayWithRecipientFailsafe(event, {})
                          : mutations.enqueueReplay(event, [] { return true; }))
                    ++taken;
            }
        });
        mutations.cancelForContextChange(true);
        tap.join();
        ASSERT_TRUE(mutations.waitUntilQueuedWorkRan(5.0));
        EXPECT_EQ(mutations.pendingReplay->load(), 0);
        EXPECT_TRUE(mutations.cleanupFinished());
        EXPECT_EQ(handedOn.load(), 0);
        // Every taken event went out or was handed on, each press let go at most once; at most one Left
        // and one Right Arrow besides.
        EXPECT_GE(posts.load(), taken.load());
        EXPECT_LE(posts.load(), 2 * taken.load() + 2);
    }
}

// The lease the coordinator publishes and the delivery queues read.

Context context()
{
    Context c;
    c.pid = 501;
    c.window = QUuid::createUuid();
    c.source = QStringLiteral("com.apple.keylayout.US");
    c.focus = QUuid::createUuid();
    c.expires = 1000.2;
    c.focusKnown = true;
    return c;
}

TEST(UnifiedDestinationLease, PublishingMovesTheGenerationsAsTheDestinationChanges)
{
    struct Step {
        const char* name;
        std::function<std::optional<Context>(const Context&)> next;
        int64_t identityAdvance;
        int64_t fieldAdvance;
    };
    const Step steps[] = {
        {"a later expiry",
         [](Context c) -> std::optional<Context> {
             c.expires += 0.03;
             return c;
         },
         0, 0},
        {"the focus readable now",
         [](Context c) -> std::optional<Context> {
             c.focusKnown = false;
             return c;
         },
         0, 0},
        {"another input source",
         [](Context c) -> std::optional<Context> {
             c.source = u"com.apple.keylayout.Dvorak"_s;
             return c;
         },
         1, 0},
        {"a new physical epoch",
         [](Context c) -> std::optional<Context> {
             c.physicalEpoch += 1;
             return c;
         },
         1, 0},
        {"a new focus",
         [](Context c) -> std::optional<Context> {
             c.focus = QUuid::createUuid();
             return c;
         },
         1, 1},
        {"a new window",
         [](Context c) -> std::optional<Context> {
             c.window = QUuid::createUuid();
             return c;
         },
         1, 1},
        {"another process",
         [](Context c) -> std::optional<Context> {
             c.pid += 1;
             return c;
         },
         1, 1},
        {"no destination", [](const Context&) -> std::optional<Context> { return std::nullopt; }, 1, 1},
    };
    ManualClock clock(1000.0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        UnifiedDestinationLease lease(&clock);
        const Context first = context();
        lease.publish(first);
        EXPECT_EQ(lease.identityGate->load(), 1);
        EXPECT_EQ(lease.fieldGate->load(), 1);
        const auto next = step.next(first);
        lease.publish(next);
        EXPECT_EQ(lease.identityGate->load(), 1 + step.identityAdvance);
        EXPECT_EQ(lease.fieldGate->load(), 1 + step.fieldAdvance);
        EXPECT_EQ(lease.expiryGate->load(), next ? LineOwnedLifecycleGate::nanoseconds(next->expires) : 0);
        EXPECT_EQ(lease.previous(), next);
    }
}

TEST(UnifiedDestinationLease, FreshUntilTheExpiryInclusiveAndForTheCapturedIdentityOnly)
{
    ManualClock clock(1000.0);
    UnifiedDestinationLease lease(&clock);
    EXPECT_FALSE(lease.fresh(0)) << "nothing published: expiry 0";
    Context c = context();
    c.expires = 1000.123456789;
    lease.publish(c);
    const int64_t identity = lease.identityGate->load();
    EXPECT_TRUE(lease.fresh(identity));
    EXPECT_FALSE(lease.fresh(identity - 1));
    clock.setUptime(c.expires);
    EXPECT_TRUE(lease.fresh(identity)) << "an expiry equal to now";
    clock.setUptime(c.expires + 1e-6);
    EXPECT_FALSE(lease.fresh(identity));
    lease.expiryGate->store(0);
    clock.setUptime(0);
    EXPECT_FALSE(lease.fresh(identity)) << "an expiry of 0 never holds";
}

} // namespace
} // namespace pictokey::testing
