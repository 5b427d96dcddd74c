// The failure reasons, the restart budget and the lifecycle log file.
#include "App/Inline/KeyboardMonitorRecovery.h"

#include "Foundation/Files.h"
#include "Foundation/Iso8601.h"
#include "Foundation/Json.h"
#include "Foundation/Log.h"
#include "Support/TempDir.h"

#include <QFile>
#include <QTimeZone>
#include <QFileInfo>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pictokey::testing {
namespace {

using Reason = KeyboardMonitorFailureReason;
using Budget = KeyboardMonitorRecoveryBudget;
using Entry = KeyboardMonitorDiagnostics::Entry;

TEST(FailureReason, StoredValuesAreTheCaseNamesAndOnlyTwoRiskTheKeyboard)
{
    for (Reason reason : allKeyboardMonitorFailureReasons) {
        EXPECT_EQ(keyboardMonitorFailureReasonFromString(toString(reason)), reason);
        EXPECT_EQ(risksKeyboard(reason), reason == Reason::Timeout || reason == Reason::UserInput);
    }
    EXPECT_EQ(toString(Reason::StartupTimedOut), QStringLiteral("startupTimedOut"));
    EXPECT_FALSE(keyboardMonitorFailureReasonFromString(QStringLiteral("stopped")).has_value());
}

TEST(RecoveryBudget, TheBackOffDoublesFromFiveSecondsAndStopsAtThreeHundred)
{
    Budget budget;
    const double expected[] = {5, 10, 20, 40, 80, 160, 300, 300, 300};
    double t = 1000;
    for (double delay : expected) {
        budget.recordFailure(t, Reason::CreateFailed);
        EXPECT_EQ(budget.nextAttemptAt - t, delay) << budget.consecutiveFailures;
        t += 1;
    }
    EXPECT_EQ(budget.consecutiveFailures, 9);
    EXPECT_EQ(budget.failures.size(), 9);
}

TEST(RecoveryBudget, ThreeTimeoutsWithinTenMinutesStartListenOnly)
{
    Budget budget;
    budget.recordFailure(100, Reason::Timeout);
    budget.recordFailure(200, Reason::Timeout);
    EXPECT_EQ(budget.listenOnlyUntil, 0);
    EXPECT_FALSE(budget.requiresStableListenOnly);
    budget.recordFailure(300, Reason::Timeout);
    EXPECT_EQ(budget.listenOnlyUntil, 900);
    EXPECT_TRUE(budget.requiresStableListenOnly);
    budget.recordFailure(400, Reason::Timeout);
    EXPECT_EQ(budget.listenOnlyUntil, 1000);
    EXPECT_EQ(budget.unsafeFailures, (QList<double>{100, 200, 300, 400}));
}

TEST(RecoveryBudget, UserInputFailuresSpreadOverMoreThanTenMinutesDoNot)
{
    Budget budget;
    budget.recordFailure(0, Reason::UserInput);
    budget.recordFailure(500, Reason::UserInput);
    budget.recordFailure(700, Reason::UserInput);
    EXPECT_EQ(budget.listenOnlyUntil, 0);
    EXPECT_FALSE(budget.requiresStableListenOnly);
    EXPECT_EQ(budget.unsafeFailures, (QList<double>{500, 700}));
    EXPECT_EQ(budget.failures, (QList<double>{500, 700}));
}

TEST(RecoveryBudget, ACreateFailureAddsToTheBackOffButNeverToTheUnsafeFailures)
{
    Budget budget;
    for (int i = 0; i < 5; ++i)
        budget.recordFailure(10 * i, Reason::CreateFailed);
    EXPECT_TRUE(budget.unsafeFailures.isEmpty());
    EXPECT_EQ(budget.consecutiveFailures, 5);
    EXPECT_EQ(budget.listenOnlyUntil, 0);
}

TEST(RecoveryBudget, AReclassificationOfAFailureTenMinutesOldCountsNothing)
{
    Budget budget;
    budget.classifyUnsafeFailure(100, 700);
    EXPECT_TRUE(budget.unsafeFailures.isEmpty());
    budget.classifyUnsafeFailure(100, 699);
    EXPECT_EQ(budget.unsafeFailures, (QList<double>{100}));
}

TEST(RecoveryBudget, AfterAHealthyResetTheNextFailureWaitsFiveSecondsAgain)
{
    Budget budget;
    for (int i = 0; i < 6; ++i)
        budget.recordFailure(i, Reason::CreateFailed);
    ASSERT_EQ(budget.nextAttemptAt - 5, 160);
    // What the health check does after 120 s of a healthy tap.
    budget.consecutiveFailures = 0;
    budget.nextAttemptAt = 0;
    budget.recordFailure(1000, Reason::Disabled);
    EXPECT_EQ(budget.nextAttemptAt, 1005);
}

// Diagnostics

Entry sampleEntry(int n, std::optional<bool> listen = true, std::optional<bool> control = false)
{
    Entry entry;
    entry.timestamp = QDateTime::fromSecsSinceEpoch(1'800'000'000 + n, Qt::UTC);
    entry.uptime = 1000.5 + n;
    entry.pid = 4242;
    entry.generation = n;
    entry.event = QStringLiteral("health-check");
    entry.mode = QStringLiteral("interactive");
    entry.active = true;
    entry.tapValid = true;
    entry.tapEnabled = true;
    entry.suspended = false;
    entry.secureInput = false;
    entry.listenPreflight = listen;
    entry.controlPreflight = control;
    entry.retryAfterSeconds = 2.5;
    entry.consecutiveFailures = n % 3;
    return entry;
}

class DiagnosticsTest : public ::testing::Test {
protected:
    QString path() const { return dir.file(QStringLiteral("Logs/Pictokey/keyboard-monitor.json")); }
    std::optional<JsonValue> fileJson() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return Json::parse(file.readAll());
    }
    void writeFile(const QByteArray& data)
    {
        ASSERT_TRUE(Files::ensureDirectory(QFileInfo(path()).absolutePath()));
        ASSERT_TRUE(Files::writeAtomically(path(), data));
    }

    TempDir dir;
};

TEST_F(DiagnosticsTest, EachRecordRewritesTheWholeFileWithSortedKeys)
{
    KeyboardMonitorDiagnostics diagnostics(true, path());
    diagnostics.record(sampleEntry(1));
    diagnostics.record(sampleEntry(2, std::nullopt, std::nullopt));
    diagnostics.waitUntilIdle();
    const auto json = fileJson();
    ASSERT_TRUE(json && json->is_array());
    ASSERT_EQ(json->size(), 2u);
    const JsonValue& first = (*json)[0];
    EXPECT_EQ(Json::string(first, "timestamp"), QStringLiteral("2027-01-15T08:00:01Z"));
    EXPECT_EQ(Json::integer(first, "pid"), 4242);
    EXPECT_EQ(Json::number(first, "uptime"), 1001.5);
    EXPECT_EQ(Json::boolean(first, "listenPreflight"), true);
    EXPECT_EQ(Json::boolean(first, "controlPreflight"), false);
    EXPECT_EQ(Json::number(first, "retryAfterSeconds"), 2.5);
    EXPECT_EQ(Json::integer(first, "consecutiveFailures"), 1);
    // Unknown permissions leave their keys out.
    const JsonValue& second = (*json)[1];
    EXPECT_FALSE(second.contains("listenPreflight"));
    EXPECT_FALSE(second.contains("controlPreflight"));
    // Pretty-printed, one key per line, keys sorted.
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\n    \"active\" : true,\n    \"consecutiveFailures\" : 1,")));
    EXPECT_EQ(diagnostics.entries(), (QList<Entry>{sampleEntry(1), sampleEntry(2, std::nullopt, std::nullopt)}));
}

TEST_F(DiagnosticsTest, AFileOfAHundredEntriesIsReadAsItsLastSixtyFour)
{
    QList<Entry> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.append(sampleEntry(i));
    writeFile(KeyboardMonitorDiagnostics::encode(hundred));
    KeyboardMonitorDiagnostics diagnostics(true, path());
    EXPECT_EQ(diagnostics.entries(), hundred.mid(36));
    diagnostics.record(sampleEntry(100));
    diagnostics.waitUntilIdle();
    const auto json = fileJson();
    ASSERT_TRUE(json);
    ASSERT_EQ(json->size(), 64u);
    EXPECT_EQ(Json::integer((*json)[0], "generation"), 37);
    EXPECT_EQ(Json::integer((*json)[63], "generation"), 100);
}

TEST_F(DiagnosticsTest, AFileWithOneBadEntryIsIgnoredAndReplaced)
{
    const auto bad = [](const std::function<void(JsonValue&)>& spoil) {
        JsonValue array = JsonValue::array();
        array.push_back(sampleEntry(1).toJson());
        JsonValue broken = sampleEntry(2).toJson();
        spoil(broken);
        array.push_back(broken);
        return Json::pretty(array);
    };
    const QByteArray files[] = {
        bad([](JsonValue& e) { e["timestamp"] = "2027-01-15T08:00:01.250Z"; }),
        bad([](JsonValue& e) { e.erase("suspended"); }),
        bad([](JsonValue& e) { e["active"] = 1; }),
        bad([](JsonValue& e) { e["pid"] = int64_t(1) << 40; }),
        bad([](JsonValue& e) { e["listenPreflight"] = "yes"; }),
        QByteArray("{\"not\": \"an array\"}"),
        QByteArray("not json"),
    };
    for (const QByteArray& data : files) {
        writeFile(data);
        KeyboardMonitorDiagnostics diagnostics(true, path());
        EXPECT_TRUE(diagnostics.entries().isEmpty()) << data.constData();
        diagnostics.record(sampleEntry(9));
        diagnostics.waitUntilIdle();
        const auto json = fileJson();
        ASSERT_TRUE(json);
        EXPECT_EQ(json->size(), 1u);
    }
}

TEST_F(DiagnosticsTest, AFifoInPlaceOfTheFileDoesNotBlockAndIsReplaced)
{
    ASSERT_TRUE(Files::ensureDirectory(QFileInfo(path()).absolutePath()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    QElapsedTimer timer;
    timer.start();
    KeyboardMonitorDiagnostics diagnostics(true, path());
    EXPECT_TRUE(diagnostics.entries().isEmpty());
    EXPECT_LT(timer.elapsed(), 2000);
    diagnostics.record(sampleEntry(1));
    diagnostics.waitUntilIdle();
    EXPECT_TRUE(QFileInfo(path()).isFile());
    EXPECT_EQ(fileJson()->size(), 1u);
}

TEST_F(DiagnosticsTest, AFileLargerThanTheReadersLimitIsIgnored)
{
    QList<Entry> many;
    for (int i = 0; i < 400; ++i)
        many.append(sampleEntry(i));
    const QByteArray data = KeyboardMonitorDiagnostics::encode(many);
    ASSERT_GT(data.size(), KeyboardMonitorDiagnostics::maximumFileSize);
    writeFile(data);
    KeyboardMonitorDiagnostics diagnostics(true, path());
    EXPECT_TRUE(diagnostics.entries().isEmpty());
}

TEST_F(DiagnosticsTest, WithoutPersistNothingIsKeptLoggedOrWritten)
{
    CapturingLogSink logs;
    KeyboardMonitorDiagnostics diagnostics(false, path());
    diagnostics.record(sampleEntry(1));
    diagnostics.waitUntilIdle();
    EXPECT_TRUE(diagnostics.entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path()));
    EXPECT_TRUE(logs.lines().isEmpty());
}

TEST_F(DiagnosticsTest, EachRecordIsOneLogLineOfKeyValuePairs)
{
    CapturingLogSink logs;
    KeyboardMonitorDiagnostics diagnostics(true, path());
    diagnostics.record(sampleEntry(3, std::nullopt, true));
    diagnostics.waitUntilIdle();
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].category, QStringLiteral("keyboard-monitor"));
    EXPECT_EQ(records[0].message,
              QStringLiteral("event=health-check level=info generation=3 mode=interactive active=true tap_valid=true "
                             "tap_enabled=true listen_preflight=nil control_preflight=true retry_seconds=2.500000"));
}

TEST_F(DiagnosticsTest, AWriteFailureIsLoggedAndTheEntryKept)
{
    // A file where the folder should be.
    writeFile("x");
    const QString blocked = path() + QStringLiteral("/inside.json");
    CapturingLogSink logs;
    KeyboardMonitorDiagnostics diagnostics(true, blocked);
    diagnostics.record(sampleEntry(1));
    diagnostics.waitUntilIdle();
    EXPECT_EQ(diagnostics.entries().size(), 1);
    EXPECT_TRUE(logs.lines().last().contains(QStringLiteral("lifecycle-diagnostic-write-failed")));
}

TEST(DiagnosticsFile, TheFolderFollowsTheBuildFlavour)
{
    const QString release = QStringLiteral("app.pictokey.Pictokey");
    EXPECT_EQ(KeyboardMonitorDiagnostics::folderName(release), QStringLiteral("Pictokey"));
    EXPECT_EQ(KeyboardMonitorDiagnostics::folderName(std::nullopt), QStringLiteral("Pictokey"));
    EXPECT_EQ(KeyboardMonitorDiagnostics::folderName(release + QStringLiteral(".qa-free.library-review")),
              QStringLiteral("Pictokey-QA-Free"));
    EXPECT_EQ(KeyboardMonitorDiagnostics::folderName(release + QStringLiteral(".team-test")),
              QStringLiteral("Pictokey-Team-Test"));
    EXPECT_EQ(KeyboardMonitorDiagnostics::folderName(release + QStringLiteral(".internal")),
              QStringLiteral("Pictokey"));
    EXPECT_EQ(KeyboardMonitorDiagnostics::fileURL(release + QStringLiteral(".team-test")),
              Files::logsFolder(release) + QStringLiteral("/Pictokey-Team-Test/keyboard-monitor.json"));
}

TEST(DiagnosticsEntry, RoundTripsThroughItsJson)
{
    const Entry entry = sampleEntry(5, false, std::nullopt);
    EXPECT_EQ(Entry::fromJson(entry.toJson()), entry);
    EXPECT_EQ(KeyboardMonitorDiagnostics::decode(KeyboardMonitorDiagnostics::encode({entry})), QList<Entry>{entry});
}

} // namespace
} // namespace pictokey::testing
