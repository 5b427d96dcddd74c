#include "Foundation/Bundle.h"
#include "Foundation/Iso8601.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Log.h"
#include "Foundation/Uuid.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pictokey;
using pictokey::testing::TempDir;

namespace {

// The same contract for both stores.
void checkStoreContract(KeyValueStore& store)
{
    using Status = KeyValueStore::WriteStatus;
    EXPECT_EQ(store.setData("doc", QByteArray("{\"a\":1}\0\xff", 9)), Status::Ok);
    EXPECT_EQ(store.setStringList("list", {"1f600", "貓", ""}), Status::Ok);
    EXPECT_EQ(store.setDouble("when", 1234.5), Status::Ok);
    EXPECT_EQ(store.setString("name", "x=y; z"), Status::Ok);

    EXPECT_EQ(store.data("doc"), QByteArray("{\"a\":1}\0\xff", 9));
    EXPECT_EQ(store.stringList("list"), QStringList({"1f600", "貓", ""}));
    EXPECT_EQ(store.doubleValue("when"), 1234.5);
    EXPECT_EQ(store.string("name"), QString("x=y; z"));

    // A value of another type reads as absent.
    EXPECT_FALSE(store.stringList("doc").has_value());
    EXPECT_FALSE(store.data("list").has_value());
    EXPECT_FALSE(store.doubleValue("name").has_value());
    EXPECT_FALSE(store.string("when").has_value());

    EXPECT_EQ(store.remove("doc"), Status::Ok);
    EXPECT_FALSE(store.contains("doc"));
    EXPECT_FALSE(store.data("doc").has_value());
    EXPECT_TRUE(store.contains("list"));
}

} // namespace

TEST(KeyValueStore, MemoryStoreKeepsTypesApart)
{
    MemoryKeyValueStore store;
    checkStoreContract(store);
    EXPECT_EQ(store.writeCount(), 5);
}

TEST(KeyValueStore, SettingsStoreKeepsTypesApartAndPersists)
{
    TempDir dir;
    const QString path = dir.file("defaults.ini");
    {
        SettingsKeyValueStore store(path);
        checkStoreContract(store);
    }
    SettingsKeyValueStore reopened(path);
    EXPECT_EQ(reopened.stringList("list"), QStringList({"1f600", "貓", ""}));
    EXPECT_EQ(reopened.doubleValue("when"), 1234.5);
    EXPECT_FALSE(reopened.contains("doc"));
}

TEST(Bundle, InfoValuesKeepIntegersApartFromFloatingNumbersAndReturnObjects)
{
    TempDir dir;
    QFile info(dir.file("Info.json"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(R"({"integer":2,"floating":2.0,"negative":-1,"huge":18446744073709551615,"flag":true,"text":"2",
                   "object":{"mode":"live","count":3,"ratio":0.5,"nested":{"a":[1,"b"]}},"list":[1,2],"nothing":null})");
    info.close();
    const Bundle bundle(dir.path());
    EXPECT_EQ(bundle.infoValue("integer"), Bundle::InfoValue(int64_t(2)));
    EXPECT_EQ(bundle.infoValue("floating"), Bundle::InfoValue(2.0));
    EXPECT_EQ(bundle.infoValue("negative"), Bundle::InfoValue(int64_t(-1)));
    EXPECT_FALSE(bundle.infoValue("huge").has_value()) << "beyond the signed range";
    EXPECT_EQ(bundle.infoValue("flag"), Bundle::InfoValue(true));
    EXPECT_EQ(bundle.infoValue("text"), Bundle::InfoValue(QStringLiteral("2")));
    const auto object = bundle.infoValue("object");
    ASSERT_TRUE(object && std::holds_alternative<QVariantMap>(*object));
    const QVariantMap map = std::get<QVariantMap>(*object);
    EXPECT_EQ(map.value("mode"), QVariant(QStringLiteral("live")));
    EXPECT_EQ(map.value("count").typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value("ratio").typeId(), QMetaType::Double);
    EXPECT_EQ(map.value("nested").toMap().value("a").toList(), (QVariantList{qint64(1), QStringLiteral("b")}));
    EXPECT_FALSE(bundle.infoValue("list").has_value());
    EXPECT_FALSE(bundle.infoValue("nothing").has_value());
}

TEST(Bundle, ResourcesAndInfoValuesFromAFolder)
{
    TempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("en.lproj"));
    QFile info(dir.file("Info.json"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(R"({"SUFeedURL":"https://example.invalid/feed.xml","PictokeyTeamCandidate":true,"AllowedUpdateMajor":2,
                   "CFBundleIdentifier":"app.test.Bundle"})");
    info.close();
    QFile strings(dir.file("en.lproj/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
    strings.write("\"a\" = \"b\";");
    strings.close();

    Bundle bundle(dir.path());
    EXPECT_EQ(bundle.infoString("SUFeedURL"), QString("https://example.invalid/feed.xml"));
    EXPECT_EQ(bundle.infoValue("PictokeyTeamCandidate"), Bundle::InfoValue(true));
    EXPECT_EQ(bundle.infoValue("AllowedUpdateMajor"), Bundle::InfoValue(int64_t(2)));
    EXPECT_FALSE(bundle.infoString("PictokeyTeamCandidate").has_value()); // a bool is not a string
    EXPECT_FALSE(bundle.infoValue("Missing").has_value());
    EXPECT_EQ(bundle.bundleIdentifier(), "app.test.Bundle");
    EXPECT_EQ(bundle.resourceData("Localizable", "strings", "en.lproj"), QByteArray("\"a\" = \"b\";"));
    EXPECT_FALSE(bundle.pathForResource("Localizable", "strings").has_value());
    EXPECT_FALSE(bundle.pathForResource("../Info", "json").has_value());
}

TEST(Bundle, MainBundleKnowsItsIdentity)
{
    Bundle& bundle = Bundle::main();
    EXPECT_EQ(bundle.bundleIdentifier(), Bundle::releaseBundleIdentifier() + Bundle::flavourSuffix());
    EXPECT_TRUE(bundle.bundleIdentifier().startsWith("app.pictokey.Pictokey"));
    EXPECT_FALSE(bundle.version().isEmpty());
    EXPECT_TRUE(bundle.pathForResource("Info", "json").has_value());
}

TEST(Log, OneLineOfKeyValuePairsCaptured)
{
    CapturingLogSink sink;
    Log log("keyboard-monitor");
    log.write("tap-start", {{"attempt", "2"}, {"reason", "timed out"}, {"quote", "a\"b"}});
    const auto records = sink.records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].category, "keyboard-monitor");
    EXPECT_EQ(records[0].subsystem, Bundle::main().bundleIdentifier());
    EXPECT_EQ(records[0].message, R"(event=tap-start attempt=2 reason="timed out" quote="a\"b")");
    EXPECT_FALSE(records[0].message.contains('\n'));
}

TEST(Uuid, NewIdentifiersAreUpperCaseAndValid)
{
    const QString a = Uuid::make(), b = Uuid::make();
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a.toUpper());
    EXPECT_TRUE(Uuid::isValid(a));
    EXPECT_EQ(Uuid::canonical("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), QString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "../../etc/passwd-aaaaaaaaaaaaaaaaaaaaa", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_FALSE(Uuid::isValid(bad)) << bad;
    }
}

TEST(Iso8601, WritesUtcAndParsesStrictly)
{
    const QDateTime moment(QDate(2026, 12, 16), QTime(4, 1, 12, 250), Qt::UTC);
    EXPECT_EQ(Iso8601::format(moment), "2026-12-16T04:01:12Z");
    EXPECT_EQ(Iso8601::parse("2026-12-16T04:01:12Z"), moment.addMSecs(-250));
    EXPECT_EQ(Iso8601::parse("2026-12-16T06:01:12+02:00"), moment.addMSecs(-250));
    EXPECT_EQ(Iso8601::parse("2026-12-16T04:01:12.25Z", true), moment);
    for (const char* bad : {"2026-12-16T04:01:12.25Z", "2026-12-16 04:01:12Z", "2026-13-01T00:00:00Z",
                            "2026-12-16T04:01:12", "2026-02-30T00:00:00Z", " 2026-12-16T04:01:12Z"}) {
        EXPECT_FALSE(Iso8601::parse(bad).has_value()) << bad;
    }
}

TEST(KeyValueStore, SettingsStoreReportsEachRefusedWriteAndStoresItWithTheNextOneThatWorks)
{
    using Status = KeyValueStore::WriteStatus;
    TempDir dir;
    // A plain file where the folder should be: no write can succeed, not even as root.
    const QString folder = dir.file("config");
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = folder + "/defaults.ini";

    SettingsKeyValueStore store(path);
    EXPECT_EQ(store.setString("first", "1"), Status::AccessError);
    EXPECT_EQ(store.setString("second", "2"), Status::AccessError);
    EXPECT_EQ(store.remove("first"), Status::AccessError);
    EXPECT_EQ(store.string("second"), QString("2")); // refused, yet this store still answers with it

    // Once the folder can be made, the next write stores what was refused before it.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(store.setString("third", "3"), Status::Ok);
    SettingsKeyValueStore reopened(path);
    EXPECT_FALSE(reopened.contains("first"));
    EXPECT_EQ(reopened.string("second"), QString("2"));
    EXPECT_EQ(reopened.string("third"), QString("3"));
    EXPECT_EQ(store.setString("fourth", "4"), Status::Ok);
}

TEST(KeyValueStore, MemoryStoreCanRefuseWritesLikeAReadOnlyDisk)
{
    using Status = KeyValueStore::WriteStatus;
    MemoryKeyValueStore store;
    ASSERT_EQ(store.setString("kept", "1"), Status::Ok);
    store.setRefusesWrites(true);
    EXPECT_EQ(store.setString("kept", "2"), Status::AccessError);
    EXPECT_EQ(store.setData("doc", "{}"), Status::AccessError);
    EXPECT_EQ(store.remove("kept"), Status::AccessError);
    EXPECT_EQ(store.string("kept"), QString("1"));
    EXPECT_FALSE(store.contains("doc"));
    EXPECT_EQ(store.writeCount(), 1);
    store.setRefusesWrites(false);
    EXPECT_EQ(store.setString("kept", "3"), Status::Ok);
}
