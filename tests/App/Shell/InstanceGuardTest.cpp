// Two copies of the program in one test: real local sockets in a private folder,
// every wait on the virtual clock.
#include "App/Shell/InstanceGuard.h"

#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

const QString bundleID = u"app.pictokey.Pictokey"_s;

QByteArray line(const char* json)
{
    return QByteArray(json) + '\n';
}

class InstanceGuardTest : public ::testing::Test {
protected:
    std::unique_ptr<InstanceGuard> makeGuard(const QString& version = u"1.0"_s,
                                             InstanceGuard::LaunchKind kind = InstanceGuard::LaunchKind::Full,
                                             QStringList arguments = {})
    {
        InstanceGuard::Environment env;
        env.folder = temp.path();
        env.mainQueue = &queue;
        return std::make_unique<InstanceGuard>(
            InstanceGuard::Identity{bundleID, version, u"/opt/pictokey/bin/pictokey"_s, std::move(arguments)}, kind,
            env);
    }

    // Lets the sockets and the virtual queue work until the condition holds (bounded in real time).
    bool pump(const std::function<bool()>& condition, qint64 milliseconds = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            queue.runUntilIdle();
            if (condition())
                return true;
        }
        return false;
    }

    std::optional<InstanceGuard::Result> claim(InstanceGuard& guard)
    {
        std::optional<InstanceGuard::Result> result;
        guard.claim([&](const InstanceGuard::Result& r) { result = r; });
        pump([&] { return result.has_value(); });
        return result;
    }

    std::shared_ptr<std::optional<InstanceGuard::Result>> startClaim(InstanceGuard& guard)
    {
        auto result = std::make_shared<std::optional<InstanceGuard::Result>>();
        guard.claim([result](const InstanceGuard::Result& r) { *result = r; });
        return result;
    }

    // What the owner answers to one raw line.
    QString send(const QByteArray& bytes)
    {
        QLocalSocket client;
        client.connectToServer(temp.file(InstanceGuard::socketName(bundleID, InstanceGuard::LaunchKind::Full)));
        if (!pump([&] { return client.state() == QLocalSocket::ConnectedState; }))
            return u"(no connection)"_s;
        client.write(bytes);
        QByteArray answer;
        pump([&] {
            answer += client.readAll();
            return answer.contains('\n') || client.state() == QLocalSocket::UnconnectedState;
        });
        return QJsonDocument::fromJson(answer).object().value(u"answer"_s).toString();
    }

    ManualClock clock;
    VirtualMainQueue queue{clock};
    TempDir temp;
};

TEST(InstanceGuardNames, EachLaunchKindHasItsOwnSocket)
{
    using Kind = InstanceGuard::LaunchKind;
    EXPECT_EQ(InstanceGuard::socketName(bundleID, Kind::Full), u"app.pictokey.Pictokey.instance"_s);
    EXPECT_EQ(InstanceGuard::socketName(bundleID, Kind::LibraryOnly), u"app.pictokey.Pictokey.instance.library"_s);
    EXPECT_EQ(InstanceGuard::socketName(bundleID, Kind::FeedbackOnly), u"app.pictokey.Pictokey.instance.feedback"_s);
}

TEST_F(InstanceGuardTest, ASecondCopyOfTheSameVersionReopensTheFirstAndExitsZero)
{
    auto first = makeGuard();
    ASSERT_EQ(claim(*first)->outcome, InstanceGuard::Outcome::Owner);
    QList<QStringList> reopened;
    bool quitAsked = false;
    first->onReopen = [&](const QStringList& arguments) { reopened.append(arguments); };
    first->onQuitRequested = [&] { quitAsked = true; };

    auto second = makeGuard(u"1.0"_s, InstanceGuard::LaunchKind::Full, {u"--open-library"_s});
    const auto result = claim(*second);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, InstanceGuard::Outcome::HandedOver);
    EXPECT_TRUE(result->shouldExit());
    EXPECT_EQ(result->exitCode(), 0);
    EXPECT_EQ(reopened, (QList<QStringList>{{u"--open-library"_s}}));
    EXPECT_FALSE(quitAsked);
    EXPECT_TRUE(first->isOwner());
    EXPECT_FALSE(second->isOwner());
}

TEST_F(InstanceGuardTest, ACopyOfAnotherVersionMakesTheFirstQuitAndTakesOver)
{
    auto first = makeGuard(u"1.0"_s);
    ASSERT_EQ(claim(*first)->outcome, InstanceGuard::Outcome::Owner);
    bool reopened = false;
    first->onReopen = [&](const QStringList&) { reopened = true; };
    // The first copy's shutdown ends with its guard.
    first->onQuitRequested = [&] { queue.post([&] { first.reset(); }); };

    auto second = makeGuard(u"1.1"_s);
    const auto result = claim(*second);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, InstanceGuard::Outcome::Owner);
    EXPECT_FALSE(first);
    EXPECT_FALSE(reopened);
    EXPECT_TRUE(second->isOwner());

    // The next launch of the new version finds the new owner.
    auto third = makeGuard(u"1.1"_s);
    EXPECT_EQ(claim(*third)->outcome, InstanceGuard::Outcome::HandedOver);
}

TEST_F(InstanceGuardTest, AnOwnerThatDoesNotCloseWithinFiveSecondsIsTakenOverAnyway)
{
    auto first = makeGuard(u"1.0"_s);
    ASSERT_EQ(claim(*first)->outcome, InstanceGuard::Outcome::Owner);
    bool quitAsked = false;
    first->onQuitRequested = [&] { quitAsked = true; };

    CapturingLogSink log;
    auto second = makeGuard(u"2.0"_s);
    auto result = startClaim(*second);
    ASSERT_TRUE(pump([&] { return quitAsked; }));
    // The five seconds count from the answer's arrival, which may come after the request was served.
    ASSERT_TRUE(pump([&] { return log.lines().contains(u"instance event=asked-to-quit"_s); }));
    queue.advance(4.9);
    pump([] { return false; }, 50); // nothing happens before the time is up
    EXPECT_FALSE(result->has_value());
    queue.advance(0.1);
    ASSERT_TRUE(pump([&] { return result->has_value(); }));
    EXPECT_EQ((*result)->outcome, InstanceGuard::Outcome::Owner);
    EXPECT_TRUE(second->isOwner());
}

TEST_F(InstanceGuardTest, ASocketLeftBehindIsRemovedAndListenedOn)
{
    const QByteArray path = temp.file(InstanceGuard::socketName(bundleID, InstanceGuard::LaunchKind::Full)).toUtf8();
    // A bound socket nobody listens on: what a crashed copy leaves.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(path.size()), sizeof(address.sun_path));
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);

    auto guard = makeGuard();
    const auto result = claim(*guard);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, InstanceGuard::Outcome::Owner);
    EXPECT_EQ(send(line(R"({"request":"reopen","arguments":[]})")), u"ok"_s);
}

TEST_F(InstanceGuardTest, ASilentOwnerGivesExitOneAfterFiveSeconds)
{
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(temp.file(InstanceGuard::socketName(bundleID, InstanceGuard::LaunchKind::Full))));
    auto guard = makeGuard();
    auto result = startClaim(*guard);
    ASSERT_TRUE(pump([&] { return silent.hasPendingConnections(); }));
    queue.advance(4.9);
    pump([] { return false; }, 50);
    EXPECT_FALSE(result->has_value());
    queue.advance(0.1);
    ASSERT_TRUE(pump([&] { return result->has_value(); }));
    EXPECT_EQ((*result)->outcome, InstanceGuard::Outcome::OwnerSilent);
    EXPECT_EQ((*result)->exitCode(), 1);
    EXPECT_FALSE(guard->isOwner()); // never a second watcher
}

TEST_F(InstanceGuardTest, TheOwnerAnswersAnythingButAKnownRequestWithErrorAndDoesNothingElse)
{
    auto owner = makeGuard();
    ASSERT_EQ(claim(*owner)->outcome, InstanceGuard::Outcome::Owner);
    int calls = 0;
    owner->onReopen = [&](const QStringList&) { ++calls; };
    owner->onQuitRequested = [&] { ++calls; };
    const QByteArray tooLong =
        R"({"request":"reopen","arguments":[")" + QByteArray(qsizetype(70) * 1024, 'a') + "\"]}\n";
    const QByteArray cases[] = {
        "not json\n",
        "[1,2]\n",
        line(R"({"request":"explode"})"),
        line(R"({"request":"reopen","arguments":[1]})"),
        tooLong,
        QByteArray(InstanceGuard::maxLineBytes + 10, 'x'), // no line end at all
    };
    for (const QByteArray& bytes : cases)
        EXPECT_EQ(send(bytes), u"error"_s) << bytes.left(40).toStdString();
    queue.runUntilIdle();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(owner->isOwner());
    EXPECT_EQ(send(line(R"({"request":"reopen","arguments":["--open-settings"]})")), u"ok"_s);
    EXPECT_EQ(calls, 1);
}

TEST_F(InstanceGuardTest, LibraryOnlyAndFeedbackOnlyLaunchesRunBesideTheMainCopy)
{
    auto full = makeGuard();
    auto library = makeGuard(u"1.0"_s, InstanceGuard::LaunchKind::LibraryOnly);
    auto feedback = makeGuard(u"1.0"_s, InstanceGuard::LaunchKind::FeedbackOnly);
    EXPECT_EQ(claim(*full)->outcome, InstanceGuard::Outcome::Owner);
    EXPECT_EQ(claim(*library)->outcome, InstanceGuard::Outcome::Owner);
    EXPECT_EQ(claim(*feedback)->outcome, InstanceGuard::Outcome::Owner);
    auto secondLibrary = makeGuard(u"1.0"_s, InstanceGuard::LaunchKind::LibraryOnly);
    EXPECT_EQ(claim(*secondLibrary)->outcome, InstanceGuard::Outcome::HandedOver);
}

TEST_F(InstanceGuardTest, TheRunningCopyTellsAFeedbackLaunchHowItsKeyboardStands)
{
    using State = InstanceGuard::KeyboardState;
    auto owner = makeGuard();
    ASSERT_EQ(claim(*owner)->outcome, InstanceGuard::Outcome::Owner);
    auto ask = [&] {
        std::optional<std::optional<State>> answer;
        InstanceGuard::askKeyboardState(owner ? owner->socketPath() : temp.file(u"gone"_s), queue, 5.0,
                                        [&](std::optional<State> state) { answer = state; });
        EXPECT_TRUE(pump([&] { return answer.has_value(); }));
        return answer.value_or(std::nullopt);
    };
    // A copy that has nothing to say refuses.
    EXPECT_EQ(ask(), std::nullopt);
    owner->onKeyboardStateRequested = [] { return State{true, false, true}; };
    EXPECT_EQ(ask(), (State{true, false, true}));
    owner->onKeyboardStateRequested = [] { return State{false, true, false}; };
    EXPECT_EQ(ask(), (State{false, true, false}));
    EXPECT_TRUE(owner->isOwner());
    // With no copy running there is no answer.
    owner.reset();
    EXPECT_EQ(ask(), std::nullopt);
}

TEST_F(InstanceGuardTest, ASilentCopyLeavesTheFeedbackLaunchWithoutAnAnswer)
{
    // Something listens but never answers.
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(temp.file(u"silent"_s)));
    std::optional<std::optional<InstanceGuard::KeyboardState>> answer;
    InstanceGuard::askKeyboardState(temp.file(u"silent"_s), queue, 1.0,
                                    [&](std::optional<InstanceGuard::KeyboardState> state) { answer = state; });
    pump([&] { return silent.hasPendingConnections(); }, 2000);
    EXPECT_FALSE(answer);
    queue.advance(1.0);
    ASSERT_TRUE(pump([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
}

} // namespace
} // namespace pictokey::testing
