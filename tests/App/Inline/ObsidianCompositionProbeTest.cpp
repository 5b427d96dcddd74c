#include "App/Inline/ObsidianCompositionProbe.h"

#include "Platform/Sim/SimTestFixture.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

using Probe = ObsidianCompositionProbe;

const QString program = Probe::standardExecutablePath;

QByteArray replyLine(bool valid, bool composing, bool started, double sampledAt)
{
    return "=> {\"valid\":" + QByteArray(valid ? "true" : "false") + ",\"composing\":" + (composing ? "true" : "false")
        + ",\"compositionStarted\":" + (started ? "true" : "false")
        + ",\"sampledAt\":" + QByteArray::number(sampledAt, 'f', 6) + "}\n";
}

class ObsidianCompositionProbeTest : public ::testing::Test {
protected:
    ObsidianCompositionProbeTest()
    {
        world.sim.processes().installProgram(program, [this](const QStringList& arguments) {
            lastArguments = arguments;
            SimProcesses::Run run;
            run.duration = runDuration;
            run.hangs = hangs;
            run.exit.standardOutput = "loading vault\n" + replyLine(true, composing, false, world.clock.wallSeconds());
            return run;
        });
    }

    void request(const Probe::Key& key)
    {
        probe->request(
            key, [this] { return current; }, [this] { ++completions; });
    }
    int launches() const { return int(world.sim.processes().launches().size()); }
    double now() const { return world.clock.wallSeconds(); }

    SimWorld world;
    std::unique_ptr<Probe> probe = std::make_unique<Probe>(world.sim.processes(), world.queue, program);
    Probe::Key key{601, 7, u"11111111-2222-3333-4444-555555555555"_s, u"smi"_s};
    std::optional<Probe::Key> current = key;
    int completions = 0;
    double runDuration = 0.01;
    bool hangs = false;
    bool composing = false;
    QStringList lastArguments;
};

} // namespace

TEST_F(ObsidianCompositionProbeTest, OneProcessAtATimeAndStartsAtLeastAShortWhileApart)
{
    request(key);
    EXPECT_EQ(launches(), 1);
    world.queue.advance(0.05); // the first has finished
    request(key);
    EXPECT_EQ(launches(), 1);
    world.queue.advance(0.08); // more than 0.12 s after the first
    request(key);
    EXPECT_EQ(launches(), 2);

    runDuration = 0.5;
    world.queue.advance(0.2);
    request(key);
    EXPECT_EQ(launches(), 3);
    world.queue.advance(0.2);
    request(Probe::Key{key.pid, key.revision + 1, key.sessionID, u"smil"_s}); // still running
    EXPECT_EQ(launches(), 3);
    world.queue.advance(0.4);
    request(key);
    EXPECT_EQ(launches(), 4);
}

TEST_F(ObsidianCompositionProbeTest, AReplyForTheCurrentKeyIsStoredAndReported)
{
    request(key);
    EXPECT_EQ(probe->state(key), std::nullopt);
    world.queue.advance(0.01);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(probe->state(key), Probe::State::Clear);
    EXPECT_NEAR(*probe->age(key), 0.01, 1e-6);
    EXPECT_EQ(probe->state(Probe::Key{key.pid, key.revision + 1, key.sessionID, key.query}), std::nullopt);

    world.queue.advance(0.25); // now 0.26 s old
    EXPECT_EQ(probe->state(key), std::nullopt);
    EXPECT_EQ(probe->age(key), std::nullopt);
}

TEST_F(ObsidianCompositionProbeTest, StaleRepliesAreDroppedWithoutACallBack)
{
    request(key);
    current = Probe::Key{key.pid, key.revision + 1, key.sessionID, key.query}; // the user typed on
    world.queue.advance(0.01);
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(probe->cache.sample);

    world.queue.advance(0.2);
    current = std::nullopt; // the session ended
    request(key);
    world.queue.advance(0.01);
    EXPECT_EQ(completions, 0);

    // A reply arriving after the probe is gone touches nothing.
    current = key;
    world.queue.advance(0.2);
    request(key);
    probe.reset();
    world.queue.advance(0.01);
    EXPECT_EQ(completions, 0);
}

TEST_F(ObsidianCompositionProbeTest, TheQueryReachesTheScriptJsonEscapedInOneArgument)
{
    key.query = u"a\"b\\c😀"_s;
    current = key;
    request(key);
    ASSERT_EQ(lastArguments.size(), 2);
    EXPECT_EQ(lastArguments[0], u"eval"_s);
    const QString expectedScript = Probe::script(u"\"a\\\"b\\\\c😀\""_s);
    EXPECT_EQ(lastArguments[1], u"code="_s + expectedScript);
    EXPECT_TRUE(expectedScript.contains(u"{valid:!!m&&m[1]===\"a\\\"b\\\\c😀\",composing:cm.composing,\n"_s));
    EXPECT_EQ(expectedScript.count(u'\n'), 6);
    EXPECT_TRUE(expectedScript.startsWith(u"(()=>{const e=app.workspace.activeEditor?.editor,cm=e?.cm;\n"_s));
    EXPECT_TRUE(expectedScript.endsWith(u"sampledAt:Date.now()/1000});})()"_s));
}

TEST_F(ObsidianCompositionProbeTest, NothingStartsWithoutAnExecutableAndAFailedStartLeavesTheProbeIdle)
{
    Probe without(world.sim.processes(), world.queue, std::nullopt);
    without.request(
        key, [this] { return current; }, [this] { ++completions; });
    Probe missing(world.sim.processes(), world.queue, u"/opt/none/obsidian"_s);
    missing.request(
        key, [this] { return current; }, [this] { ++completions; });
    EXPECT_EQ(launches(), 0);

    world.sim.processes().setLaunchFails(program, true);
    request(key);
    EXPECT_EQ(launches(), 1);
    world.queue.advance(0.13);
    world.sim.processes().setLaunchFails(program, false);
    request(key); // not left in flight
    EXPECT_EQ(launches(), 2);
    world.queue.advance(0.01);
    EXPECT_EQ(completions, 1);
}

TEST_F(ObsidianCompositionProbeTest, AHungProcessIsTerminatedAfterOneSecondWithoutASample)
{
    hangs = true;
    request(key);
    world.queue.advance(0.99);
    EXPECT_EQ(world.sim.processes().runningCount(), 1);
    world.queue.advance(0.02);
    EXPECT_EQ(world.sim.processes().runningCount(), 0);
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(probe->cache.sample);
    hangs = false;
    request(key);
    EXPECT_EQ(launches(), 2);
}

TEST(ObsidianCompositionProbeReply, TheFirstReplyLineOfASuccessfulRunIsDecoded)
{
    auto exit = [](const QByteArray& out, int status = 0, bool crashed = false) {
        return ProcessExit{status, crashed, out};
    };
    const Probe::Result clear{true, false, false, 100.5};
    struct Case {
        const char* name;
        ProcessExit exit;
        std::optional<Probe::Result> expected;
    };
    const Case cases[] = {
        {"other lines first",
         exit("starting\n\n=> {\"valid\":true,\"composing\":false,"
              "\"compositionStarted\":false,\"sampledAt\":100.5}\n"),
         clear},
        {"second reply line ignored", exit(replyLine(true, false, false, 100.5) + replyLine(true, true, true, 1)),
         clear},
        {"carriage return",
         exit("=> {\"valid\":true,\"composing\":false,\"compositionStarted\":false,"
              "\"sampledAt\":100.5}\r\n"),
         clear},
        {"only valid", exit("=> {\"valid\":false}"), Probe::Result{false, {}, {}, {}}},
        {"null members count as missing", exit("=> {\"valid\":true,\"composing\":null}"),
         Probe::Result{true, {}, {}, {}}},
        {"integral time", exit("=> {\"valid\":true,\"sampledAt\":100}"), Probe::Result{true, {}, {}, 100.0}},
        {"failed run", exit(replyLine(true, false, false, 1), 1), std::nullopt},
        {"terminated run", exit(replyLine(true, false, false, 1), 15, true), std::nullopt},
        {"no reply line", exit("{\"valid\":true}\n"), std::nullopt},
        {"prefix without its space", exit("=>{\"valid\":true}\n"), std::nullopt},
        {"first reply line not JSON", exit("=> undefined\n" + replyLine(true, false, false, 1)), std::nullopt},
        {"without valid", exit("=> {\"composing\":true}"), std::nullopt},
        {"valid of another type", exit("=> {\"valid\":1}"), std::nullopt},
        {"member of another type", exit("=> {\"valid\":true,\"composing\":\"no\"}"), std::nullopt},
        {"invalid UTF-8", exit("\xff\n" + replyLine(true, false, false, 1)), std::nullopt},
        {"reply beyond 4096 bytes", exit(QByteArray(4096, 'x') + "\n" + replyLine(true, false, false, 1)),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Probe::parseReply(c.exit), c.expected);
    }
}

TEST(ObsidianCompositionProbeState, FreshCompleteValidSamplesOnlyAndEitherFlagMeansComposing)
{
    ManualClock clock;
    VirtualMainQueue queue(clock);
    SimDesktop sim(clock, queue);
    Probe probe(sim.processes(), queue, std::nullopt);
    const Probe::Key key{601, 7, u"s"_s, u"q"_s};
    const double now = clock.wallSeconds();
    struct Case {
        const char* name;
        Probe::Result result;
        std::optional<Probe::State> expected;
    };
    const Case cases[] = {
        {"clear", {true, false, false, now - 0.1}, Probe::State::Clear},
        {"composing", {true, true, false, now}, Probe::State::Composing},
        {"composition started alone", {true, false, true, now}, Probe::State::Composing},
        {"0.25 s old", {true, false, false, now - 0.25}, Probe::State::Clear},
        {"0.26 s old", {true, false, false, now - 0.26}, std::nullopt},
        {"dated in the future", {true, false, false, now + 0.01}, std::nullopt},
        {"not valid", {false, false, false, now}, std::nullopt},
        {"flag missing", {true, std::nullopt, false, now}, std::nullopt},
        {"time missing", {true, false, false, std::nullopt}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe.cache.sample = Probe::Sample{key, c.result};
        EXPECT_EQ(probe.state(key), c.expected);
        EXPECT_EQ(probe.age(key).has_value(), c.expected.has_value());
        EXPECT_EQ(probe.state(Probe::Key{key.pid, key.revision, u"other"_s, key.query}), std::nullopt);
    }
}

TEST(ObsidianCompositionProbeCache, OnlyAFreshClearSampleIsCarriedToTheNextRevision)
{
    const double now = 5000;
    const Probe::Key key{601, 7, u"s"_s, u"q"_s};
    const Probe::Result clear{true, false, false, now - 0.1};
    struct Case {
        const char* name;
        Probe::Result result;
        int64_t revision;
        bool promoted;
    };
    const Case cases[] = {
        {"next revision", clear, 8, true},
        {"revision plus two", clear, 9, false},
        {"same revision", clear, 7, false},
        {"composing", {true, true, false, now}, 8, false},
        {"composition started", {true, false, true, now}, 8, false},
        {"0.26 s old", {true, false, false, now - 0.26}, 8, false},
        {"dated in the future", {true, false, false, now + 0.1}, 8, false},
        {"not valid", {false, false, false, now}, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe::Cache cache{Probe::Sample{key, c.result}};
        cache.promote(key, c.revision, now);
        if (c.promoted) {
            ASSERT_TRUE(cache.sample);
            EXPECT_EQ(cache.sample->key, (Probe::Key{key.pid, c.revision, key.sessionID, key.query}));
            EXPECT_EQ(cache.sample->result, c.result);
        } else {
            EXPECT_FALSE(cache.sample); // emptied
        }
    }
    const Probe::Key last{601, std::numeric_limits<int64_t>::max(), u"s"_s, u"q"_s};
    EXPECT_FALSE((Probe::Sample{last, clear}.promoted(std::numeric_limits<int64_t>::min(), now)));

    Probe::Cache other{Probe::Sample{key, clear}};
    other.promote(Probe::Key{key.pid, key.revision, key.sessionID, u"qq"_s}, 8, now); // another key: unchanged
    EXPECT_EQ(other.sample, (Probe::Sample{key, clear}));

    Probe::Cache accepting;
    EXPECT_FALSE(accepting.accept(Probe::Sample{key, clear}, std::nullopt));
    EXPECT_FALSE(accepting.accept(Probe::Sample{key, clear}, Probe::Key{key.pid, 8, key.sessionID, key.query}));
    EXPECT_FALSE(accepting.sample);
    EXPECT_TRUE(accepting.accept(Probe::Sample{key, clear}, key));
    EXPECT_EQ(accepting.sample, (Probe::Sample{key, clear}));
}

TEST(ObsidianCompositionProbeExecutable, TheSearchPathComesFirstThenOptThenTheUsersFlatpakThenTheSystems)
{
    const QStringList path{u"/usr/local/bin"_s, u""_s, u"bin"_s, u"/usr/bin"_s};
    struct Case {
        const char* name;
        QStringList executables;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"nothing installed", {}, std::nullopt},
        {"a distribution package", {u"/usr/bin/obsidian"_s, u"/opt/Obsidian/obsidian"_s}, u"/usr/bin/obsidian"_s},
        {"the earlier folder of the path",
         {u"/usr/bin/obsidian"_s, u"/usr/local/bin/obsidian"_s},
         u"/usr/local/bin/obsidian"_s},
        {"an archive under /opt",
         {u"/opt/obsidian/obsidian"_s, u"/var/lib/flatpak/exports/bin/md.obsidian.Obsidian"_s},
         u"/opt/obsidian/obsidian"_s},
        {"both Flatpak installations",
         {u"/var/lib/flatpak/exports/bin/md.obsidian.Obsidian"_s,
          u"/home/ada/.local/share/flatpak/exports/bin/md.obsidian.Obsidian"_s},
         u"/home/ada/.local/share/flatpak/exports/bin/md.obsidian.Obsidian"_s},
        {"the system's Flatpak",
         {u"/var/lib/flatpak/exports/bin/md.obsidian.Obsidian"_s},
         u"/var/lib/flatpak/exports/bin/md.obsidian.Obsidian"_s},
        // A relative entry of the path would run whatever the working folder holds.
        {"relative entries of the path", {u"/obsidian"_s, u"bin/obsidian"_s, u"obsidian"_s}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList asked;
        const auto found = Probe::locateExecutable(path, u"/home/ada"_s, [&](const QString& candidate) {
            asked.append(candidate);
            return c.executables.contains(candidate);
        });
        EXPECT_EQ(found, c.expected);
        for (const QString& candidate : asked)
            EXPECT_TRUE(candidate.startsWith(u'/')) << candidate.toStdString();
    }
}
