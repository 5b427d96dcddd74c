// The update check: the version order, the same-major policy, and the check itself against a
// feed served on loopback or read from a file.
#include "App/Shell/Updater.h"

#include "App/Shell/VersionComparator.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Platform/Sim/SimTestFixture.h"
#include "Support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

using Info = QMap<QString, Bundle::InfoValue>;

InfoLookup lookup(const Info& info)
{
    return [info](const QString& key) -> std::optional<Bundle::InfoValue> {
        const auto it = info.find(key);
        return it == info.end() ? std::nullopt : std::optional(*it);
    };
}

AppcastItem item(const QString& marketing, const QString& build, const QString& link = u"https://example.org/r"_s)
{
    AppcastItem made;
    made.properties = {{u"sparkle:shortVersionString"_s, marketing}, {u"sparkle:version"_s, build}, {u"link"_s, link}};
    made.versionString = build;
    made.link = link;
    return made;
}

const Info liveTwo{{u"AllowedUpdateMajor"_s, int64_t(2)},
                   {u"CFBundleShortVersionString"_s, u"2.4"_s},
                   {u"CFBundleVersion"_s, u"240"_s},
                   {u"DistributionSettings"_s, QVariantMap{{u"mode"_s, u"live"_s}}}};

TEST(VersionComparator, OrdersBuildsAsReleasesAreNumbered)
{
    struct Case {
        QString a;
        QString b;
        int order;
    };
    const Case cases[] = {
        {u"2.10.1"_s, u"2.9"_s, 1},
        {u"100"_s, u"99"_s, 1},
        {u"1.0.1"_s, u"1.0"_s, 1},
        {u"1.0"_s, u"1.0b1"_s, 1},
        {u"1.0b2"_s, u"1.0b1"_s, 1},
        {u"1.0b1"_s, u"1.0a9"_s, 1},
        {u"1.0.0"_s, u"1.0a"_s, 1},
        {u"1.0"_s, u"1.0"_s, 0},
        {u"1.010"_s, u"1.10"_s, 0},
        {u"1-2"_s, u"1.2"_s, 0},
        {u"123456789012345678901234567890"_s, u"99999999999999999999"_s, 1},
        {u""_s, u"1"_s, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VersionComparator::compare(c.a, c.b), c.order) << c.a.toStdString() << " vs " << c.b.toStdString();
        EXPECT_EQ(VersionComparator::compare(c.b, c.a), -c.order) << c.b.toStdString() << " vs " << c.a.toStdString();
    }
}

TEST(MajorVersionPolicy, ReadsTheEntitledMajorOnlyFromAnIntegerThatMatchesTheOwnVersion)
{
    struct Case {
        const char* name;
        std::optional<Bundle::InfoValue> allowed;
        QString own;
        std::optional<int64_t> policy;
    };
    const Case cases[] = {
        {"2 with 2.4", int64_t(2), u"2.4"_s, 2},
        {"0 with 0.9.1", int64_t(0), u"0.9.1"_s, 0},
        {"2 with 3.0", int64_t(2), u"3.0"_s, std::nullopt},
        {"true", true, u"2.4"_s, std::nullopt},
        {"the text 2", u"2"_s, u"2.4"_s, std::nullopt},
        {"the floating 2.0", 2.0, u"2.4"_s, std::nullopt},
        {"-1", int64_t(-1), u"2.4"_s, std::nullopt},
        {"absent", std::nullopt, u"2.4"_s, std::nullopt},
        {"own version 2.4-beta", int64_t(2), u"2.4-beta"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        Info info{{u"CFBundleShortVersionString"_s, c.own}};
        if (c.allowed)
            info.insert(u"AllowedUpdateMajor"_s, *c.allowed);
        const auto policy = MajorVersionPolicy::make(lookup(info));
        EXPECT_EQ(policy ? std::optional(policy->entitledMajor) : std::nullopt, c.policy) << c.name;
    }
}

TEST(MajorVersionPolicy, TakesTheMajorOfTwoOrThreePlainNumbers)
{
    const QMap<QString, std::optional<int64_t>> cases{
        {u"1.2"_s, 1},
        {u"1.2.3"_s, 1},
        {u"0.0"_s, 0},
        {u"12.0.1"_s, 12},
        {u"1"_s, std::nullopt},
        {u"01.2"_s, std::nullopt},
        {u"1.02"_s, std::nullopt},
        {u"1.2.3.4"_s, std::nullopt},
        {u"1.2-beta"_s, std::nullopt},
        {u"1.2a"_s, std::nullopt},
        {u"1.2\n"_s, std::nullopt},
        {u"99999999999999999999.1"_s, std::nullopt},
    };
    for (auto it = cases.begin(); it != cases.end(); ++it)
        EXPECT_EQ(MajorVersionPolicy::major(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(MajorVersionPolicy::major(std::nullopt), std::nullopt);
}

TEST(MajorVersionPolicy, TakesTheMarketingVersionFromTheEnclosureFirst)
{
    const QString key = u"sparkle:shortVersionString"_s;
    const QVariantMap enclosureOnly{{u"enclosure"_s, QVariantMap{{key, u"2.5"_s}}}};
    const QVariantMap both{{key, u"2.1"_s}, {u"enclosure"_s, QVariantMap{{key, u"2.5"_s}}}};
    const QVariantMap outerOnly{{key, u"2.1"_s}, {u"enclosure"_s, QVariantMap{{u"url"_s, u"x"_s}}}};
    const QVariantMap nonStringInside{{key, u"2.1"_s}, {u"enclosure"_s, QVariantMap{{key, 25}}}};
    EXPECT_EQ(MajorVersionPolicy::appcastMarketingVersion(enclosureOnly), u"2.5"_s);
    EXPECT_EQ(MajorVersionPolicy::appcastMarketingVersion(both), u"2.5"_s);
    EXPECT_EQ(MajorVersionPolicy::appcastMarketingVersion(outerOnly), u"2.1"_s);
    EXPECT_EQ(MajorVersionPolicy::appcastMarketingVersion(nonStringInside), std::nullopt) << "no fall-back";
    EXPECT_EQ(MajorVersionPolicy::appcastMarketingVersion({}), std::nullopt);
}

TEST(SameMajorUpdaterDelegate, ChoosesTheNewestBuildOfTheEntitledMajor)
{
    const SameMajorUpdaterDelegate delegate(lookup(liveTwo), u"app.test"_s);
    const AppcastItem fiveEarly = item(u"2.5"_s, u"250"_s, u"https://example.org/first"_s);
    const AppcastItem fiveAgain = item(u"2.5"_s, u"250"_s, u"https://example.org/second"_s);
    const AppcastItem tenOne = item(u"2.10.1"_s, u"2101"_s);
    const AppcastItem three = item(u"3.0"_s, u"3000"_s);
    const AppcastItem beta = item(u"2.5-beta"_s, u"9999"_s);

    EXPECT_EQ(delegate.selectUpdate({fiveEarly, tenOne, three, beta}), tenOne);
    EXPECT_EQ(delegate.selectUpdate({fiveEarly, fiveAgain}), fiveEarly) << "equal builds keep the earlier item";
    EXPECT_TRUE(delegate.selectUpdate({three, beta}).isEmpty());
    EXPECT_TRUE(delegate.selectUpdate({}).isEmpty());

    const SameMajorUpdaterDelegate noPolicy(
        lookup({{u"CFBundleShortVersionString"_s, u"3.0"_s}, {u"AllowedUpdateMajor"_s, int64_t(2)}}), u"app.test"_s);
    EXPECT_FALSE(noPolicy.policy());
    EXPECT_TRUE(noPolicy.selectUpdate({fiveEarly, tenOne}).isEmpty());
}

TEST(SameMajorUpdaterDelegate, RefusesToProceedOutsideTheEntitledMajor)
{
    const SameMajorUpdaterDelegate delegate(lookup(liveTwo), u"app.test"_s);
    EXPECT_NO_THROW(delegate.shouldProceedWithUpdate(item(u"2.6"_s, u"260"_s)));
    try {
        delegate.shouldProceedWithUpdate(item(u"3.0"_s, u"300"_s));
        FAIL() << "a release of another major proceeded";
    } catch (const UpdateEntitlementError& error) {
        EXPECT_EQ(error.domain(), u"app.test.update-entitlement"_s);
        EXPECT_EQ(UpdateEntitlementError::code, 1);
        EXPECT_EQ(QString::fromStdString(error.what()),
                  u"此更新不在目前版本的更新範圍內，已保留現有版本。請至官網查看主要版本升級資訊。"_s);
    }
    const SameMajorUpdaterDelegate noPolicy(lookup({}), u"app.test"_s);
    EXPECT_THROW(noPolicy.shouldProceedWithUpdate(item(u"2.6"_s, u"260"_s)), UpdateEntitlementError);
}

TEST(Updater, IsMadeOnlyForAFeedItMayRead)
{
    struct Case {
        const char* name;
        std::optional<Bundle::InfoValue> feed;
        bool made;
    };
    const Case cases[] = {
        {"https", u"https://updates.example.org/appcast.xml"_s, true},
        {"a file", u"file:///tmp/appcast.xml"_s, true},
        {"http to 127.0.0.1", u"http://127.0.0.1:8080/appcast.xml"_s, true},
        {"http to ::1", u"http://[::1]:8080/appcast.xml"_s, true},
        {"http to localhost", u"http://localhost/appcast.xml"_s, true},
        {"http to another host", u"http://updates.example.org/appcast.xml"_s, false},
        {"http to a private address", u"http://192.168.1.2/appcast.xml"_s, false},
        {"ftp", u"ftp://updates.example.org/appcast.xml"_s, false},
        {"not text", true, false},
        {"no feed", std::nullopt, false},
    };
    for (const Case& c : cases) {
        Info info = liveTwo;
        if (c.feed)
            info.insert(u"SUFeedURL"_s, *c.feed);
        EXPECT_EQ(Updater::make(lookup(info), {}) != nullptr, c.made) << c.name;
    }
}

TEST(Updater, AppliesTheSameMajorRuleOnlyInLiveBuilds)
{
    Info info = liveTwo;
    const AppcastItem three = item(u"3.0"_s, u"3000"_s);
    const AppcastItem five = item(u"2.5"_s, u"250"_s);
    EXPECT_EQ(Updater(lookup(info), {}, {}).bestUpdate({five, three}), five);
    info.insert(u"DistributionSettings"_s, QVariantMap{{u"mode"_s, u"test"_s}});
    EXPECT_EQ(Updater(lookup(info), {}, {}).bestUpdate({five, three}), three);
    info.insert(u"DistributionSettings"_s, u"live"_s);
    EXPECT_EQ(Updater(lookup(info), {}, {}).bestUpdate({five, three}), three);
    // Never a release that is not later than this build.
    info = liveTwo;
    info.insert(u"CFBundleVersion"_s, u"250"_s);
    EXPECT_TRUE(Updater(lookup(info), {}, {}).bestUpdate({five}).isEmpty());
}

QByteArray appcast(const QList<std::pair<QString, QString>>& releases, const QString& link = u"https://example.org/"_s)
{
    QByteArray xml = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Pictokey</title>)";
    for (const auto& [marketing, build] : releases) {
        xml += u"<item><title>Pictokey %1</title><link>%3%1</link><sparkle:version>%2</sparkle:version>"
               "<enclosure url=\"https://example.org/p.zip\" sparkle:shortVersionString=\"%1\" "
               "sparkle:version=\"%2\" length=\"1\" type=\"application/octet-stream\"/></item>"_s
                   .arg(marketing, build, link)
                   .toUtf8();
    }
    return xml + "</channel></rss>";
}

// A plain HTTP server on 127.0.0.1 answering every request with one prepared answer.
class LoopbackFeedServer : public QTcpServer {
public:
    LoopbackFeedServer() { listen(QHostAddress::LocalHost, 0); }
    QString url(const QString& path = u"/appcast.xml"_s) const
    {
        return u"http://127.0.0.1:%1%2"_s.arg(serverPort()).arg(path);
    }

    QByteArray answer;
    int requests = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n"))
                return;
            buffer->clear();
            ++requests;
            socket->write(answer);
            socket->disconnectFromHost();
        });
    }
};

QByteArray ok(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

class RecordingOfferWindow final : public UpdateOfferWindow {
public:
    void showOffer(const QString& version, const QString& ownVersion, std::function<void()> open) override
    {
        shown.append(u"offer %1 %2"_s.arg(version, ownVersion));
        openPage = std::move(open);
    }
    void showUpToDate() override { shown.append(u"up to date"_s); }
    void showError(const QString& message) override { shown.append(message); }

    QStringList shown;
    std::function<void()> openPage;
};

class UpdaterCheck : public ::testing::Test {
protected:
    // The window's texts are in the interface language: English here, unless a test switches.
    void SetUp() override { L10n::configure(u"en"_s, Bundle::main()); }
    void TearDown() override { L10n::configure(u"zh-Hant"_s, Bundle::main()); }

    std::unique_ptr<Updater> makeUpdater(const QString& feed)
    {
        Info info = liveTwo;
        info.insert(u"SUFeedURL"_s, feed);
        Updater::Environment environment;
        environment.offerWindow = &window;
        environment.workspace = &world.sim.system();
        environment.releaseIdentifier = u"app.test"_s;
        auto updater = Updater::make(lookup(info), environment);
        if (updater)
            updater->onCheckFinished = [this](const Updater::Result& result) { results.append(result); };
        return updater;
    }

    // Runs one check and waits (bounded) for its answer.
    std::optional<Updater::Result> check(Updater& updater)
    {
        results.clear();
        updater.checkForUpdates();
        QDeadlineTimer deadline(15000);
        while (results.isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        return results.isEmpty() ? std::nullopt : std::optional(results.first());
    }

    QString writeFeed(const QByteArray& bytes)
    {
        const QString path = temp.file(u"appcast.xml"_s);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return QUrl::fromLocalFile(path).toString();
    }

    SimWorld world;
    TempDir temp;
    LoopbackFeedServer server;
    RecordingOfferWindow window;
    QList<Updater::Result> results;
};

TEST_F(UpdaterCheck, OffersTheNewestReleaseOfTheEntitledMajorFromALoopbackServer)
{
    ASSERT_TRUE(server.isListening());
    server.answer = ok(appcast({{u"2.5"_s, u"250"_s}, {u"2.10.1"_s, u"2101"_s}, {u"3.0"_s, u"3000"_s}}));
    const auto updater = makeUpdater(server.url());
    ASSERT_TRUE(updater);
    const auto result = check(*updater);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Updater::Result::Kind::Offer);
    EXPECT_EQ(result->item.versionString, u"2101"_s);
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(window.shown, QStringList{u"offer 2.10.1 2.4"_s});

    // The button opens the release's page, and only that.
    ASSERT_TRUE(window.openPage);
    window.openPage();
    EXPECT_EQ(world.sim.system().openedURLs(), QList<QUrl>{QUrl(u"https://example.org/2.10.1"_s)});
}

TEST_F(UpdaterCheck, AnswersFromAFeedFile)
{
    struct Case {
        const char* name;
        QByteArray feed;
        QString shown;
    };
    const QByteArray big = appcast({{u"2.5"_s, u"250"_s}});
    QByteArray oversized = big;
    oversized.insert(oversized.indexOf("<channel>"), QByteArray(Updater::maximumFeedBytes + 1 - big.size(), ' '));
    QByteArray atLimit = big;
    atLimit.insert(atLimit.indexOf("<channel>"), QByteArray(Updater::maximumFeedBytes - big.size(), ' '));
    const Case cases[] = {
        {"the newest of major 2", appcast({{u"2.5"_s, u"250"_s}, {u"2.9"_s, u"290"_s}}), u"offer 2.9 2.4"_s},
        {"only 3.0 items", appcast({{u"3.0"_s, u"3000"_s}, {u"3.1"_s, u"3100"_s}}), u"up to date"_s},
        {"no items", appcast({}), u"up to date"_s},
        {"exactly 1 MiB", atLimit, u"offer 2.5 2.4"_s},
        {"1 MiB and one byte", oversized, u"could not read the update feed: the feed is larger than 1 MiB"_s},
        {"a document type", "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x \"y\">]><rss><channel></channel></rss>",
         u"could not read the update feed: the feed declares a document type"_s},
        {"broken XML", "<rss><channel><item><title>x</channel></rss>",
         u"could not read the update feed: malformed XML (line 1)"_s},
        {"an http release page", appcast({{u"2.5"_s, u"250"_s}}, u"http://example.org/"_s),
         u"could not read the update feed: the release page is not an https address"_s},
    };
    for (const Case& c : cases) {
        window.shown.clear();
        const auto updater = makeUpdater(writeFeed(c.feed));
        ASSERT_TRUE(updater) << c.name;
        const auto result = check(*updater);
        ASSERT_TRUE(result) << c.name;
        ASSERT_EQ(window.shown.size(), 1) << c.name;
        EXPECT_EQ(window.shown.first(), c.shown) << c.name;
    }
    EXPECT_TRUE(world.sim.system().openedURLs().isEmpty()) << "nothing opens without a click";
}

TEST_F(UpdaterCheck, RefusesAnOversizedAnswerAndARedirectAwayFromLoopbackOrHttps)
{
    ASSERT_TRUE(server.isListening());
    server.answer = ok(QByteArray(Updater::maximumFeedBytes + 1, ' '));
    const auto updater = makeUpdater(server.url());
    ASSERT_TRUE(updater);
    auto result = check(*updater);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->message, u"could not read the update feed: the feed is larger than 1 MiB"_s);

    server.answer = "HTTP/1.1 302 Found\r\nLocation: http://updates.example.invalid/appcast.xml\r\n"
                    "Content-Length: 0\r\nConnection: close\r\n\r\n";
    result = check(*updater);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->message, u"could not read the update feed: a redirect away from https"_s);
    EXPECT_EQ(window.shown.last(), result->message);

    L10n::configure(u"zh-Hant"_s, Bundle::main());
    server.answer = ok(QByteArray(Updater::maximumFeedBytes + 1, ' '));
    result = check(*updater);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->message, u"無法讀取更新資訊：更新資訊超過 1 MiB"_s);
}

TEST_F(UpdaterCheck, TheDownloadButtonOfARefusedReleaseShowsTheRefusalAndOpensNothing)
{
    const auto updater = makeUpdater(writeFeed(appcast({})));
    ASSERT_TRUE(updater);
    updater->openDownloadPage(item(u"3.0"_s, u"3000"_s));
    EXPECT_EQ(window.shown,
              QStringList{u"This update is outside the updates of this version, so the current version "
                          "stays. See the website for upgrading to a new major version."_s});
    updater->openDownloadPage(item(u"2.6"_s, u"260"_s, u"http://example.org/plain"_s));
    EXPECT_TRUE(world.sim.system().openedURLs().isEmpty());
}

} // namespace
} // namespace pictokey::testing
