// Two copies of the program in one test: real local sockets in a private folder,
// every wait on the virtual clock.
#include "App/Shell/InstanceGuard.h"

#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

const QString bundleID = u"app.pictokey.Pictokey"_s;
const QString display = u":5"_s;

QByteArray line(const char* json)
{
    return QByteArray(json) + '\n';
}

class InstanceGuardTest : public ::testing::Test {
protected:
    std::unique_ptr<InstanceGuard> makeGuard(const QString& version = u"1.0"_s,
                                             InstanceGuard::LaunchKind kind = InstanceGuard::LaunchKind::Full,
                                             QStringList arguments = {}, const QString& onDisplay = display)
    {
        InstanceGuard::Environment env;
        env.folder = temp.path();
        env.mainQueue = &queue;
        env.display = onDisplay;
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

    // A newer version's claim, once it has asked `owner` to quit and had the answer: the owner's five
    // seconds count from that answer's arrival, which may come after the request was served.
    void claimFromAQuittingOwner(InstanceGuard& owner, InstanceGuard& newcomer, const CapturingLogSink& log,
                                 std::shared_ptr<std::optional<InstanceGuard::Result>>& result)
    {
        bool quitAsked = false;
        owner.onQuitRequested = [&quitAsked] { quitAsked = true; };
        result = startClaim(newcomer);
        ASSERT_TRUE(pump([&] { return quitAsked; }));
        owner.onQuitRequested = {};
        ASSERT_TRUE(pump([&] { return log.lines().contains(u"instance event=asked-to-quit"_s); }));
    }

    // What the owner answers to one raw line.
    QString send(const QByteArray& bytes)
    {
        QLocalSocket client;
        client.connectToServer(
            temp.file(InstanceGuard::socketName(bundleID, InstanceGuard::LaunchKind::Full, display)));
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
    // The display is part of the name; its screen number is not (one server, one copy).
    const std::pair<QString, QString> displays[] = {
        {u":0"_s, u".instance-0"_s},
        {u":1.0"_s, u".instance-1"_s},
        {u"localhost:10.0"_s, u".instance-localhost_10"_s},
        {u"unix/host:2"_s, u".instance-unix_host_2"_s},
    };
    for (const auto& [given, suffix] : displays)
        EXPECT_EQ(InstanceGuard::socketName(bundleID, Kind::Full, given), bundleID + suffix) << given.toStdString();
    EXPECT_EQ(InstanceGuard::socketName(bundleID, Kind::LibraryOnly, u":1"_s), bundleID + u".instance.library-1"_s);
}

TEST_F(InstanceGuardTest, ACopyOnAnotherDisplayRunsBesideTheFirst)
{
    auto first = makeGuard();
    ASSERT_EQ(claim(*first)->outcome, InstanceGuard::Outcome::Owner);
    bool reopened = false;
    first->onReopen = [&](const QStringList&) { reopened = true; };
    auto nested = makeGuard(u"1.0"_s, InstanceGuard::LaunchKind::Full, {}, u":6"_s);
    EXPECT_EQ(claim(*nested)->outcome, InstanceGuard::Outcome::Owner);
    EXPECT_FALSE(reopened);
    EXPECT_TRUE(first->isOwner());
}

// Quit, then launch again at once: the old copy is still in its shutdown. It resigned first, so the
// new launch takes over instead of being answered by a copy that is about to end.
TEST_F(InstanceGuardTest, ALaunchDuringTheOwnersShutdownTakesOver)
{
    auto first = makeGuard();
    ASSERT_EQ(claim(*first)->outcome, InstanceGuard::Outcome::Owner);
    bool reopened = false;
    first->onReopen = [&](const QStringList&) { reopened = true; };
    first->resign();
    EXPECT_FALSE(first->isOwner());

    auto second = makeGuard();
    const auto result = claim(*second);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, InstanceGuard::Outcome::Owner);
    EXPECT_FALSE(reopened);
    EXPECT_TRUE(second->isOwner());
    first.reset(); // the old copy ends
    EXPECT_EQ(send(line(R"({"request":"reopen","arguments":[]})")), u"ok"_s);
}

// An old copy that took more than five seconds to quit was taken over; when it finally ends it leaves
// the new owner's socket and owner file alone, so later launches still find the new owner.
TEST_F(InstanceGuardTest, ALateOldCopyLeavesTheNewOwnersFiles)
{
    auto first = makeGuard(u"1.0"_s);
    ASSERT_EQ(claim(*first)->outcome, InstanceGuard::Outcome::Owner);
    CapturingLogSink log;
    auto second = makeGuard(u"2.0"_s);
    std::shared_ptr<std::optional<InstanceGuard::Result>> result;
    ASSERT_NO_FATAL_FAILURE(claimFromAQuittingOwner(*first, *second, log, result));
    queue.advance(5.0);
    ASSERT_TRUE(pump([&] { return result->has_value(); }));
    ASSERT_EQ((*result)->outcome, InstanceGuard::Outcome::Owner);

    const QString path = temp.file(InstanceGuard::socketName(bundleID, InstanceGuard::LaunchKind::Full, display));
    first.reset(); // the old copy ends at last
    EXPECT_TRUE(log.lines().contains(u"instance event=resigned socket=kept owner=kept"_s))
        << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(QFile::exists(path + u".owner"_s));
    EXPECT_TRUE(second->isOwner());
    auto third = makeGuard(u"2.0"_s);
    EXPECT_EQ(claim(*third)->outcome, InstanceGuard::Outcome::HandedOver);

    // The owner's own end removes both.
    second.reset();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(path + u".owner"_s));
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
    CapturingLogSink log;
    auto second = makeGuard(u"2.0"_s);
    std::shared_ptr<std::optional<InstanceGuard::Result>> result;
    ASSERT_NO_FATAL_FAILURE(claimFromAQuittingOwner(*first, *second, log, result));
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
    const QByteArray path =
        temp.file(InstanceGuard::socketName(bundleID, InstanceGuard::LaunchKind::Full, display)).toUtf8();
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
    ASSERT_TRUE(
        silent.listen(temp.file(InstanceGuard::socketName(bundleID, InstanceGuard::LaunchKind::Full, display))));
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

// A runtime folder other users may enter or write to: another user's socket there would receive this
// launch's arguments, and their lock file would keep it waiting. The launch refuses the folder at once.
TEST_F(InstanceGuardTest, AFolderOthersMayUseIsRefusedWithoutWaiting)
{
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    auto guard = makeGuard();
    const auto result = claim(*guard);
    ::chmod(QFile::encodeName(temp.path()).constData(), 0700);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, InstanceGuard::Outcome::Failed);
    EXPECT_TRUE(result->reason.contains(u"not this user's own"_s)) << result->reason.toStdString();
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
}

// The socket goes into the runtime folder when it is private, else into a private folder of this user's
// inside it.
TEST(InstanceGuardFolder, ASharedRuntimeFolderGetsAPrivateFolderOfThisUsersOwn)
{
    TempDir runtime;
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    EXPECT_EQ(InstanceGuard::socketFolder(), runtime.path());
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 01777), 0);
    const QString own = runtime.path() + u"/pictokey-"_s + QString::number(::geteuid());
    EXPECT_EQ(InstanceGuard::socketFolder(), own);
    qputenv("XDG_RUNTIME_DIR", previous);
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);

    EXPECT_TRUE(InstanceGuard::isPrivateFolder(runtime.path()));
    ASSERT_TRUE(QDir().mkpath(own));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0750), 0);
    EXPECT_FALSE(InstanceGuard::isPrivateFolder(own));
    const QString link = runtime.file(u"link"_s);
    ASSERT_EQ(::symlink(QFile::encodeName(runtime.path()).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_FALSE(InstanceGuard::isPrivateFolder(link));
}

namespace {

constexpr uid_t nobody = 65534;

// Runs `body` in a child process as another user; its exit code, or -1.
int asAnotherUser(const std::function<int()>& body, const std::function<bool()>& waitWhile)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    QElapsedTimer timer;
    timer.start();
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (timer.elapsed() > 10000) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        waitWhile();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child's side of a connection: the line written, then whether an answer came within three seconds.
int askAndListen(const QByteArray& path, const QByteArray& request)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return 2;
    // A peer that closes at once may make the write fail: no answer either.
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return 0;
    pollfd wait{fd, POLLIN, 0};
    char byte = 0;
    if (::poll(&wait, 1, 3000) == 1 && ::read(fd, &byte, 1) == 1)
        return 1; // answered
    return 0;
}

} // namespace

// Another user (only root can be one here) who reaches the socket gets no answer, and a launch that
// asks a socket of another user's learns nothing from it.
TEST_F(InstanceGuardTest, AnotherUsersPeerIsNeitherAnsweredNorBelieved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can act as another user";
    CapturingLogSink log;
    auto owner = makeGuard();
    ASSERT_EQ(claim(*owner)->outcome, InstanceGuard::Outcome::Owner);
    int reopened = 0;
    owner->onReopen = [&](const QStringList&) { ++reopened; };
    // Open the way in for the other user, as a shared folder would.
    const QByteArray socket = QFile::encodeName(owner->socketPath());
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0711), 0);
    ASSERT_EQ(::chmod(socket.constData(), 0666), 0);
    // Everything the child uses is made before it starts: it allocates nothing.
    const QByteArray request = line(R"({"request":"reopen","arguments":["--open-settings"]})");
    const int answered =
        asAnotherUser([&] { return askAndListen(socket, request); }, [&] { return pump([] { return false; }, 20); });
    ::chmod(QFile::encodeName(temp.path()).constData(), 0700);
    EXPECT_EQ(answered, 0);
    queue.runUntilIdle();
    EXPECT_EQ(reopened, 0);
    EXPECT_TRUE(log.lines().contains(u"instance event=request-refused reason=peer-user"_s))
        << log.lines().join(u'\n').toStdString();

    // The other way round: another user's socket that answers "ok" at once.
    const QString theirs = temp.file(u"theirs"_s);
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0711), 0);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), nobody, nobody), 0);
    const QByteArray theirSocket = QFile::encodeName(theirs + u"/socket"_s);
    const QByteArray ok =
        line(R"({"answer":"ok","listenAuthorized":true,"controlAuthorized":true,"keyboardReady":true})");
    std::optional<std::optional<InstanceGuard::KeyboardState>> answer;
    bool asked = false;
    const int served = asAnotherUser(
        [&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            memcpy(address.sun_path, theirSocket.constData(), size_t(theirSocket.size()));
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0)
                return 2;
            const int peer = ::accept(fd, nullptr, nullptr);
            // The asking side may have hung up already: no signal for that.
            (void)!::send(peer, ok.constData(), size_t(ok.size()), MSG_NOSIGNAL);
            pollfd wait{peer, POLLIN, 0};
            ::poll(&wait, 1, 3000);
            return 0;
        },
        [&] {
            if (!answer && QFile::exists(QFile::decodeName(theirSocket)) && !asked) {
                asked = true;
                InstanceGuard::askKeyboardState(
                    QFile::decodeName(theirSocket), queue, 5.0,
                    [&](std::optional<InstanceGuard::KeyboardState> state) { answer = state; });
            }
            return pump([] { return false; }, 20);
        });
    ::chmod(QFile::encodeName(temp.path()).constData(), 0700);
    EXPECT_EQ(served, 0);
    ASSERT_TRUE(pump([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
}

} // namespace
} // namespace pictokey::testing
