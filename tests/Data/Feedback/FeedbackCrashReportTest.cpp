#include "Data/Feedback/FeedbackCrashReport.h"
#include "Data/Feedback/FeedbackDiagnostics.h"
#include "Data/Feedback/FeedbackCrashFixtures.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pictokey {
namespace {

using namespace Qt::StringLiterals;
using namespace pictokey::testing;
using Code = FeedbackReportError::Code;

std::optional<Code> crashError(const QByteArray& data, const QString& bundleID = teamTestBundleID())
{
    try {
        FeedbackDiagnostics::crash(data, bundleID);
        return std::nullopt;
    } catch (const FeedbackReportError& error) {
        return error.code();
    }
}

std::optional<Code> readError(const QString& path)
{
    try {
        FeedbackDiagnostics::boundedFile(path, FeedbackDiagnostics::crashReportMaximum);
        return std::nullopt;
    } catch (const FeedbackReportError& error) {
        return error.code();
    }
}

FeedbackCrashSummary parse(const JsonValue& body)
{
    return FeedbackDiagnostics::crash(crashReport(body), teamTestBundleID());
}

TEST(FeedbackCrashReport, ReadsOnlyTheRedactedFieldsOfAReport)
{
    const FeedbackCrashSummary summary = parse(crashBody());
    EXPECT_EQ(summary.bundleID, teamTestBundleID());
    EXPECT_EQ(summary.version, u"1.4.0"_s);
    EXPECT_EQ(summary.build, u"27"_s);
    EXPECT_EQ(summary.exceptionType, u"EXC_BAD_ACCESS"_s);
    EXPECT_EQ(summary.signal, u"SIGSEGV"_s);
    EXPECT_EQ(summary.terminationNamespace, u"SIGNAL"_s);
    EXPECT_EQ(summary.terminationCode, 11);
    EXPECT_EQ(summary.faultingThread, 0);
    EXPECT_EQ(summary.frames, (QList<FeedbackCrashSummary::Frame>{{0, 4096}, {1, 77}}));
    ASSERT_EQ(summary.images.size(), 2);
    EXPECT_EQ(summary.images[0],
              (FeedbackCrashSummary::Image{0, u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"_s, u"x86_64"_s}));
    // Nothing beyond the summary's fields leaves the report.
    EXPECT_FALSE(Json::compact(summary.toJson()).contains("secret"));
}

TEST(FeedbackCrashReport, TheSizeLimitIsExactInTheReaderAndTheParser)
{
    TempDir dir;
    const QByteArray exact = crashReportOfSize(FeedbackDiagnostics::crashReportMaximum);
    ASSERT_EQ(exact.size(), 5242880);
    EXPECT_EQ(crashError(exact), std::nullopt);
    writeFile(dir.file(u"exact.ips"_s), exact, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(FeedbackDiagnostics::boundedFile(dir.file(u"exact.ips"_s), FeedbackDiagnostics::crashReportMaximum),
              exact);

    const QByteArray over = crashReportOfSize(FeedbackDiagnostics::crashReportMaximum + 1);
    EXPECT_EQ(crashError(over), Code::TooLarge);
    writeFile(dir.file(u"over.ips"_s), over, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(readError(dir.file(u"over.ips"_s)), Code::TooLarge);
}

TEST(FeedbackCrashReport, OnlyRegularFilesAreRead)
{
    TempDir dir;
    writeFile(dir.file(u"good.ips"_s), crashReport(), QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(QFile::link(dir.file(u"good.ips"_s), dir.file(u"link.ips"_s)));
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"x.ips"_s));
    const QByteArray fifo = QFile::encodeName(dir.file(u"pipe.ips"_s));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);

    EXPECT_EQ(readError(dir.file(u"link.ips"_s)), Code::NotRegularFile);
    EXPECT_EQ(readError(dir.file(u"x.ips"_s)), Code::NotRegularFile);
    // A FIFO with no writer would block an ordinary open; it must fail at once.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(readError(dir.file(u"pipe.ips"_s)), Code::NotRegularFile);
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST(FeedbackCrashReport, TheSingleObjectFormNeedsNoHeader)
{
    const FeedbackCrashSummary summary = FeedbackDiagnostics::crash(Json::compact(crashBody()), teamTestBundleID());
    EXPECT_EQ(summary.exceptionType, u"EXC_BAD_ACCESS"_s);
    EXPECT_EQ(summary.frames.size(), 2);
}

TEST(FeedbackCrashReport, ReportsOfAnotherProgramOrBuildAreUnrelated)
{
    const QString other = Bundle::releaseBundleIdentifier() + u".internal"_s;
    JsonValue neither = crashBody();
    neither["bundleInfo"].erase("CFBundleIdentifier");
    JsonValue noProcName = crashBody();
    noProcName.erase("procName");
    JsonValue otherProcName = crashBody();
    otherProcName["procName"] = "pictokey";

    EXPECT_EQ(crashError(crashReport(crashHeader(), crashBody(other))), Code::UnrelatedCrash);
    EXPECT_EQ(crashError(crashReport(crashHeader(other), crashBody())), Code::UnrelatedCrash);
    EXPECT_EQ(crashError(crashReport(JsonValue::object(), neither)), Code::UnrelatedCrash);
    EXPECT_EQ(crashError(crashReport(noProcName)), Code::UnrelatedCrash);
    EXPECT_EQ(crashError(crashReport(otherProcName)), Code::UnrelatedCrash);
    // One identifier is enough when it matches.
    EXPECT_EQ(crashError(crashReport(JsonValue::object(), crashBody())), std::nullopt);
    EXPECT_EQ(crashError(crashReport(crashHeader(), neither)), std::nullopt);

    // Release and internal builds read their own reports; the review builds read none.
    const QString release = Bundle::releaseBundleIdentifier();
    for (const QString& running : {release, release + u".internal"_s}) {
        SCOPED_TRACE(running.toStdString());
        EXPECT_EQ(crashError(crashReport(crashHeader(running), crashBody(running)), running), std::nullopt);
    }
    for (const QString& running : {release + u".library-review"_s, release + u".qa-free.library-review"_s}) {
        SCOPED_TRACE(running.toStdString());
        EXPECT_EQ(crashError(crashReport(crashHeader(running), crashBody(running)), running), Code::UnrelatedCrash);
    }
}

TEST(FeedbackCrashReport, UnreadableJsonIsMalformed)
{
    for (const QByteArray& data :
         {"not json"_ba, "[1, 2]"_ba, "{\"a\":1}\n[1]"_ba, "[1]\n{\"a\":1}"_ba, ""_ba, "{\"a\":1}\n{\"b\""_ba}) {
        SCOPED_TRACE(data.toStdString());
        EXPECT_EQ(crashError(data), Code::MalformedCrash);
    }
}

TEST(FeedbackCrashReport, AFaultingThreadOutsideTheListGivesNoFrames)
{
    for (const JsonValue& faulting : {JsonValue(1), JsonValue(-1), JsonValue("0"), JsonValue(0.5), JsonValue(true)}) {
        SCOPED_TRACE(faulting.dump());
        JsonValue body = crashBody();
        body["faultingThread"] = faulting;
        const FeedbackCrashSummary summary = parse(body);
        EXPECT_EQ(summary.faultingThread, std::nullopt);
        EXPECT_TRUE(summary.frames.isEmpty());
        EXPECT_EQ(summary.images.size(), 2);
    }
}

JsonValue manyImages(int count)
{
    JsonValue images = JsonValue::array();
    for (int i = 0; i < count; ++i)
        images.push_back({{"uuid", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"}, {"arch", "arm64"}});
    return images;
}

TEST(FeedbackCrashReport, FramesAndImagesAreBounded)
{
    JsonValue body = crashBody();
    body["usedImages"] = manyImages(300);
    JsonValue frames = JsonValue::array();
    frames.push_back({{"imageIndex", 256}, {"imageOffset", 1}}); // points past the 256 images kept
    frames.push_back({{"imageIndex", 255}, {"imageOffset", 2}});
    for (int i = 0; i < 498; ++i)
        frames.push_back({{"imageIndex", i % 256}, {"imageOffset", i}});
    body["threads"][0]["frames"] = frames;

    const FeedbackCrashSummary summary = parse(body);
    // 128 looked at, one of them skipped.
    ASSERT_EQ(summary.frames.size(), 127);
    EXPECT_EQ(summary.frames.front(), (FeedbackCrashSummary::Frame{255, 2}));
    EXPECT_EQ(summary.frames.back(), (FeedbackCrashSummary::Frame{125, 125}));
    ASSERT_EQ(summary.images.size(), 256);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(summary.images[i].index, i);
}

TEST(FeedbackCrashReport, AnImageWithAMalformedUuidLeavesAGapItsFramesKeep)
{
    JsonValue body = crashBody();
    body["usedImages"] = manyImages(4);
    body["usedImages"][1]["uuid"] = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F"; // one digit short
    body["usedImages"][2]["arch"] = "x86/64";
    body["usedImages"][3]["uuid"] = 7;
    body["threads"][0]["frames"] = JsonValue::array({{{"imageIndex", 1}, {"imageOffset", 9}}});

    const FeedbackCrashSummary summary = parse(body);
    ASSERT_EQ(summary.images.size(), 1);
    EXPECT_EQ(summary.images[0].index, 0);
    EXPECT_EQ(summary.frames, (QList<FeedbackCrashSummary::Frame>{{1, 9}}));
}

TEST(FeedbackCrashReport, OnlyWholeUnsignedOffsetsMakeFrames)
{
    struct Case {
        JsonValue offset;
        std::optional<uint64_t> kept;
    };
    const Case cases[] = {
        {JsonValue(-1), std::nullopt},
        {JsonValue(1.5), std::nullopt},
        {JsonValue("7"), std::nullopt},
        {JsonValue(true), std::nullopt},
        {JsonValue::parse("18446744073709551616"), std::nullopt},
        {JsonValue::parse("18446744073709551615"), 18446744073709551615ull},
        {JsonValue(0), 0},
        {JsonValue::parse("4096.0"), 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset.dump());
        JsonValue body = crashBody();
        body["threads"][0]["frames"] = JsonValue::array({{{"imageIndex", 0}, {"imageOffset", c.offset}}});
        const FeedbackCrashSummary summary = parse(body);
        if (c.kept) {
            EXPECT_EQ(summary.frames, (QList<FeedbackCrashSummary::Frame>{{0, *c.kept}}));
        } else {
            EXPECT_TRUE(summary.frames.isEmpty());
        }
    }
}

TEST(FeedbackCrashReport, TokensAndVersionsOutsideTheirFormAreAbsent)
{
    JsonValue body = crashBody();
    body["exception"]["type"] = std::string(81, 'E');
    body["exception"]["signal"] = "SIG/SEGV";
    body["termination"]["namespace"] = std::string(80, 'N');
    body["termination"]["code"] = "11";
    body["bundleInfo"]["CFBundleShortVersionString"] = "1" + std::string(40, '0');
    body["bundleInfo"]["CFBundleVersion"] = "v27";
    FeedbackCrashSummary summary = parse(body);
    EXPECT_EQ(summary.exceptionType, std::nullopt);
    EXPECT_EQ(summary.signal, std::nullopt);
    EXPECT_EQ(summary.terminationNamespace, QString(80, u'N'));
    EXPECT_EQ(summary.terminationCode, std::nullopt);
    EXPECT_EQ(summary.version, std::nullopt);
    EXPECT_EQ(summary.build, std::nullopt);

    body["bundleInfo"]["CFBundleShortVersionString"] = std::string(40, '9');
    body["exception"] = "EXC_BAD_ACCESS"; // not an object: nothing read from it
    summary = parse(body);
    EXPECT_EQ(summary.version, QString(40, u'9'));
    EXPECT_EQ(summary.exceptionType, std::nullopt);
}

class LatestCrash : public ::testing::Test {
protected:
    void write(const QString& name, const QByteArray& bytes, int minutesAgo)
    {
        writeFile(dir.file(name), bytes, base.addSecs(qint64(-60) * minutesAgo));
    }
    std::optional<QString> latest() const { return FeedbackDiagnostics::latestCrash(dir.path(), teamTestBundleID()); }

    TempDir dir;
    QDateTime base = QDateTime::currentDateTimeUtc();
};

TEST_F(LatestCrash, SkipsTheNewestMalformedReportForAnOlderGoodOne)
{
    write(u"Pictokey-old.ips"_s, crashReport(), 30);
    write(u"Pictokey-good.ips"_s, crashReport(), 20);
    write(u"Pictokey-broken.ips"_s, "{", 10);
    write(u"Other-newest.ips"_s, crashReport(), 1);
    write(u"Pictokey-newest.txt"_s, crashReport(), 1);
    write(u"Pictokey-upper.IPS"_s, crashReport(), 1);
    EXPECT_EQ(latest(), dir.file(u"Pictokey-good.ips"_s));
}

TEST_F(LatestCrash, LooksNoFurtherThanTheThirtyNewest)
{
    write(u"Pictokey-good.ips"_s, crashReport(), 100);
    for (int i = 0; i < 30; ++i)
        write(u"Pictokey-bad-%1.ips"_s.arg(i), crashReport(crashHeader(), crashBody(u"other"_s)), i);
    EXPECT_EQ(latest(), std::nullopt);

    QFile::remove(dir.file(u"Pictokey-bad-0.ips"_s));
    EXPECT_EQ(latest(), dir.file(u"Pictokey-good.ips"_s));
}

TEST_F(LatestCrash, AnUnlistableFolderGivesNothing)
{
    EXPECT_EQ(FeedbackDiagnostics::latestCrash(dir.file(u"missing"_s), teamTestBundleID()), std::nullopt);
}

} // namespace
} // namespace pictokey
