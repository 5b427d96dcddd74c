#include "Data/Feedback/FeedbackDiagnostics.h"

#include "Data/KeyboardDiagnosticsLocation.h"
#include "Foundation/Bundle.h"
#include "Foundation/DomainError.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

constexpr int32_t monitorPid = 4242;

// One keyboard-monitor log entry as the monitor writes it, with members replaced or added by `extra`.
QString entry(int pid, const QString& extra = {})
{
    QString text = u"{\"pid\": %1, \"timestamp\": \"2026-12-16T04:01:12Z\", \"active\": true, \"tapValid\": true, "
                   u"\"tapEnabled\": false, \"suspended\": false, \"consecutiveFailures\": 2, \"uptime\": 12.5, "
                   u"\"event\": \"started\""_s.arg(pid);
    return text + extra + u'}';
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class FeedbackEnvironmentTest : public ::testing::Test {
protected:
    QString logPath(const QString& folder = u"Pictokey"_s) const
    {
        return logs.path() + u'/' + folder + u"/keyboard-monitor.json"_s;
    }
    void writeLog(const QStringList& entries, const QString& folder = u"Pictokey"_s)
    {
        writeFile(logPath(folder), (u'[' + entries.join(u",\n"_s) + u']').toUtf8());
    }
    std::optional<FeedbackMonitorState> readLog(const QStringList& entries)
    {
        writeLog(entries);
        return FeedbackDiagnostics::monitor(logPath(), monitorPid);
    }
    Bundle bundleWithInfo(const QByteArray& info)
    {
        writeFile(bundleRoot.file(u"Info.json"_s), info);
        return Bundle(bundleRoot.path());
    }

    pictokey::testing::TempDir logs;
    pictokey::testing::TempDir bundleRoot;
};

} // namespace

TEST_F(FeedbackEnvironmentTest, GathersTheBundleTheLogOfItsFlavourAndTheMachine)
{
    const Bundle bundle = bundleWithInfo(R"({"CFBundleIdentifier": "app.pictokey.Pictokey.team-test",
        "CFBundleShortVersionString": "2.0", "CFBundleVersion": "7",
        "PictokeySourceCommit": "0123456789ABCDEF0123456789ABCDEF01234567"})");
    writeLog({entry(monitorPid)}, u"Pictokey-Team-Test"_s);

    const FeedbackEnvironment environment =
        FeedbackDiagnostics::environment(bundle, true, false, true, logs.path(), monitorPid);

    EXPECT_EQ(environment.appVersion, u"2.0"_s);
    EXPECT_EQ(environment.appBuild, u"7"_s);
    EXPECT_EQ(environment.bundleID, u"app.pictokey.Pictokey.team-test"_s);
    EXPECT_EQ(environment.sourceCommit, u"0123456789abcdef0123456789abcdef01234567"_s);
    EXPECT_TRUE(environment.listenAuthorized);
    EXPECT_FALSE(environment.controlAuthorized);
    EXPECT_TRUE(environment.keyboardReady);
    ASSERT_TRUE(environment.monitor);
    EXPECT_EQ(*environment.monitor, (FeedbackMonitorState{u"2026-12-16T04:01:12Z"_s, true, true, false, false, 2}));

    QProcess uname;
    uname.start(u"uname"_s, {u"-m"_s});
    ASSERT_TRUE(uname.waitForFinished(10000));
    EXPECT_EQ(environment.architecture, QString::fromUtf8(uname.readAllStandardOutput()).trimmed());
    EXPECT_FALSE(environment.architecture.isEmpty());

    EXPECT_FALSE(environment.macOS.isEmpty());
    EXPECT_TRUE(environment.macOS.contains(QSysInfo::kernelVersion()));
    const QString host = QSysInfo::machineHostName();
    if (!host.isEmpty()) {
        EXPECT_FALSE(environment.macOS.contains(host)) << environment.macOS.toStdString();
    }
}

TEST_F(FeedbackEnvironmentTest, BundleWithoutIdentityReportsUnknownAndUsesThePlainLogFolder)
{
    const Bundle bundle =
        bundleWithInfo(R"({"CFBundleIdentifier": null, "CFBundleShortVersionString": null, "CFBundleVersion": 7})");
    writeLog({entry(monitorPid)});

    const FeedbackEnvironment environment =
        FeedbackDiagnostics::environment(bundle, false, false, false, logs.path(), monitorPid);

    EXPECT_EQ(environment.bundleID, u"未知"_s);
    EXPECT_EQ(environment.appVersion, u"未知"_s);
    EXPECT_EQ(environment.appBuild, u"未知"_s);
    EXPECT_FALSE(environment.sourceCommit);
    EXPECT_TRUE(environment.monitor);
}

TEST_F(FeedbackEnvironmentTest, NoLogMeansNoMonitorMember)
{
    const Bundle bundle = bundleWithInfo(R"({"CFBundleIdentifier": "app.pictokey.Pictokey"})");
    const FeedbackEnvironment environment =
        FeedbackDiagnostics::environment(bundle, true, true, true, logs.path(), monitorPid);
    EXPECT_FALSE(environment.monitor);
    FeedbackReport report;
    report.environment = environment;
    EXPECT_FALSE(report.toJson()["environment"].contains("monitor"));
}

TEST_F(FeedbackEnvironmentTest, OnlyTheNewestEntryOfThisProcessCounts)
{
    const QString older = entry(monitorPid, u", \"consecutiveFailures\": 1"_s);
    struct Case {
        const char* name;
        QStringList entries;
        std::optional<int64_t> failures; // of the state read, none when none is
    };
    const Case cases[] = {
        {"newest of this pid", {older, entry(monitorPid)}, 2},
        {"other pids' newer entries skipped", {older, entry(monitorPid + 1), entry(7)}, 1},
        {"newest has active 1, older valid",
         {entry(monitorPid), entry(monitorPid, u", \"active\": 1"_s)},
         std::nullopt},
        {"newest has fractional time",
         {entry(monitorPid), entry(monitorPid, u", \"timestamp\": \"2026-12-16T04:01:12.5Z\""_s)},
         std::nullopt},
        {"newest lacks suspended",
         {entry(monitorPid),
          u"{\"pid\": 4242, \"timestamp\": \"2026-12-16T04:01:12Z\", "
          u"\"active\": true, \"tapValid\": true, \"tapEnabled\": true, "
          u"\"consecutiveFailures\": 0}"_s},
         std::nullopt},
        {"failures 999999", {entry(monitorPid, u", \"consecutiveFailures\": 999999"_s)}, 999999},
        {"failures 1000000", {entry(monitorPid, u", \"consecutiveFailures\": 1000000"_s)}, std::nullopt},
        {"failures -1", {entry(monitorPid, u", \"consecutiveFailures\": -1"_s)}, std::nullopt},
        {"failures 2.5", {entry(monitorPid, u", \"consecutiveFailures\": 2.5"_s)}, std::nullopt},
        {"pid as text", {entry(monitorPid).replace(u"\"pid\": 4242"_s, u"\"pid\": \"4242\""_s)}, std::nullopt},
        {"one element not an object", {entry(monitorPid), u"3"_s}, std::nullopt},
        {"no entry of this pid", {entry(monitorPid + 1)}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto state = readLog(c.entries);
        EXPECT_EQ(state ? std::optional(state->consecutiveFailures) : std::nullopt, c.failures) << c.name;
    }
}

TEST_F(FeedbackEnvironmentTest, LogThatIsNotAnArrayOrTooLargeGivesNothing)
{
    writeFile(logPath(), entry(monitorPid).toUtf8());
    EXPECT_FALSE(FeedbackDiagnostics::monitor(logPath(), monitorPid)) << "an object at the top level";

    // Padding after the array keeps the JSON valid and sets the size exactly.
    const QByteArray array = (u'[' + entry(monitorPid) + u']').toUtf8();
    writeFile(logPath(), array + QByteArray(131072 - array.size(), ' '));
    EXPECT_TRUE(FeedbackDiagnostics::monitor(logPath(), monitorPid)) << "131,072 bytes";
    writeFile(logPath(), array + QByteArray(131073 - array.size(), ' '));
    EXPECT_FALSE(FeedbackDiagnostics::monitor(logPath(), monitorPid)) << "131,073 bytes";
}

TEST(FeedbackDiagnosticsValuesTest, SourceCommitIsFortyHexadecimalDigitsInLowerCase)
{
    const QString forty = u"0123456789abcdef0123456789ABCDEF01234567"_s;
    EXPECT_EQ(FeedbackDiagnostics::sourceCommit(Bundle::InfoValue(forty)), forty.toLower());
    EXPECT_FALSE(FeedbackDiagnostics::sourceCommit(Bundle::InfoValue(forty.left(39))));
    EXPECT_FALSE(FeedbackDiagnostics::sourceCommit(Bundle::InfoValue(forty + u'0')));
    EXPECT_FALSE(FeedbackDiagnostics::sourceCommit(Bundle::InfoValue(forty.left(39) + u'g')));
    EXPECT_FALSE(FeedbackDiagnostics::sourceCommit(Bundle::InfoValue(42.0)));
    EXPECT_FALSE(FeedbackDiagnostics::sourceCommit(std::nullopt));
}

TEST(FeedbackDiagnosticsValuesTest, ValidatorsTellTypesApart)
{
    const JsonValue values = JsonValue::parse(R"({"t": true, "one": 1, "zero": 0, "whole": 3.0, "half": 2.5,
        "big": 18446744073709551615, "min": -9223372036854775808, "text": "5"})");
    const auto at = [&](const char* key) { return &values.at(key); };
    EXPECT_EQ(FeedbackDiagnostics::boolean(at("t")), true);
    EXPECT_FALSE(FeedbackDiagnostics::boolean(at("one")));
    EXPECT_FALSE(FeedbackDiagnostics::boolean(at("zero")));
    EXPECT_FALSE(FeedbackDiagnostics::boolean(nullptr));

    EXPECT_EQ(FeedbackDiagnostics::integer(at("one")), 1);
    EXPECT_EQ(FeedbackDiagnostics::integer(at("whole")), 3);
    EXPECT_EQ(FeedbackDiagnostics::integer(at("min")), std::numeric_limits<int64_t>::min());
    EXPECT_FALSE(FeedbackDiagnostics::integer(at("half")));
    EXPECT_FALSE(FeedbackDiagnostics::integer(at("big")));
    EXPECT_FALSE(FeedbackDiagnostics::integer(at("t")));
    EXPECT_FALSE(FeedbackDiagnostics::integer(at("text")));
}

TEST(FeedbackDiagnosticsValuesTest, TokensAndVersionsAreWholeShortAsciiTexts)
{
    const auto text = [](const QString& s) { return Json::fromString(s); };
    const auto token = [&](const QString& s) {
        const JsonValue v = text(s);
        return FeedbackDiagnostics::token(&v);
    };
    const auto version = [&](const QString& s) {
        const JsonValue v = text(s);
        return FeedbackDiagnostics::version(&v);
    };
    EXPECT_EQ(token(u"EXC_BAD_ACCESS"_s), u"EXC_BAD_ACCESS"_s);
    EXPECT_EQ(token(u"a. b-c_9"_s), u"a. b-c_9"_s);
    EXPECT_TRUE(token(QString(80, u'x')));
    EXPECT_FALSE(token(QString(81, u'x')));
    EXPECT_FALSE(token(u""_s));
    EXPECT_FALSE(token(u"a/b"_s));
    EXPECT_FALSE(token(u"abc\n"_s));
    EXPECT_FALSE(token(u"é"_s));
    const JsonValue number = 5;
    EXPECT_FALSE(FeedbackDiagnostics::token(&number));

    EXPECT_EQ(version(u"1.2.3+b_4-rc"_s), u"1.2.3+b_4-rc"_s);
    EXPECT_TRUE(version(u"1"_s + QString(39, u'0')));
    EXPECT_FALSE(version(u"1"_s + QString(40, u'0')));
    EXPECT_FALSE(version(u"v1.2"_s));
    EXPECT_FALSE(version(u""_s));
    EXPECT_FALSE(version(u"1 2"_s));
}

TEST(FeedbackBoundedFileTest, ReadsRegularFilesUpToTheMaximumOnly)
{
    pictokey::testing::TempDir temp;
    const QString path = temp.file(u"log.json"_s);
    writeFile(path, QByteArray(100, 'a'));
    EXPECT_EQ(FeedbackDiagnostics::boundedFile(path, 100).size(), 100);
    try {
        FeedbackDiagnostics::boundedFile(path, 99);
        FAIL() << "read past the maximum";
    } catch (const FeedbackReportError& error) {
        EXPECT_EQ(error.code(), FeedbackReportError::Code::TooLarge);
    }
    writeFile(temp.file(u"empty"_s), {});
    EXPECT_TRUE(FeedbackDiagnostics::boundedFile(temp.file(u"empty"_s), 10).isEmpty());
    EXPECT_THROW(FeedbackDiagnostics::boundedFile(temp.file(u"missing"_s), 10), DomainError);
}

TEST(FeedbackBoundedFileTest, LinksFoldersAndFifosAreNotRegularFiles)
{
    pictokey::testing::TempDir temp;
    writeFile(temp.file(u"real.ips"_s), "{}");
    ASSERT_TRUE(QFile::link(temp.file(u"real.ips"_s), temp.file(u"link.ips"_s)));
    QDir(temp.path()).mkdir(u"folder.ips"_s);
    // A reader that opened a FIFO by name would wait here for a writer that never comes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(temp.file(u"fifo.ips"_s)).constData(), 0600), 0);
    for (const QString& name : {u"link.ips"_s, u"folder.ips"_s, u"fifo.ips"_s}) {
        try {
            FeedbackDiagnostics::boundedFile(temp.file(name), 1000);
            ADD_FAILURE() << name.toStdString() << " was read";
        } catch (const FeedbackReportError& error) {
            EXPECT_EQ(error.code(), FeedbackReportError::Code::NotRegularFile) << name.toStdString();
        }
    }
}

TEST(KeyboardDiagnosticsLocationTest, FolderFollowsTheFlavour)
{
    const QString release = Bundle::releaseBundleIdentifier();
    EXPECT_EQ(KeyboardDiagnosticsLocation::folderName(release + u".team-test"_s), u"Pictokey-Team-Test"_s);
    EXPECT_EQ(KeyboardDiagnosticsLocation::folderName(release + u".qa-free.library-review"_s), u"Pictokey-QA-Free"_s);
    EXPECT_EQ(KeyboardDiagnosticsLocation::folderName(release + u".library-review"_s), u"Pictokey"_s);
    EXPECT_EQ(KeyboardDiagnosticsLocation::folderName(release), u"Pictokey"_s);
    EXPECT_EQ(KeyboardDiagnosticsLocation::folderName(std::nullopt), u"Pictokey"_s);
    EXPECT_EQ(KeyboardDiagnosticsLocation::fileURL(u"/logs"_s, release + u".team-test"_s),
              u"/logs/Pictokey-Team-Test/keyboard-monitor.json"_s);
}
