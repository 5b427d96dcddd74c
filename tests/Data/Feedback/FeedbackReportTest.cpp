#include "Data/Feedback/FeedbackReport.h"

#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

FeedbackEnvironment plainEnvironment()
{
    FeedbackEnvironment environment;
    environment.appVersion = u"1.2.3"_s;
    environment.appBuild = u"42"_s;
    environment.bundleID = u"app.pictokey.Pictokey"_s;
    environment.macOS = u"Debian GNU/Linux 12 (bookworm) (Linux 6.1.0)"_s;
    environment.architecture = u"x86_64"_s;
    environment.listenAuthorized = true;
    environment.controlAuthorized = true;
    environment.keyboardReady = false;
    return environment;
}

FeedbackReport plainReport()
{
    FeedbackReport report;
    report.id = QUuid::fromString(u"0f8b2c4e-1a2b-4c3d-8e9f-a0b1c2d3e4f5"_s);
    report.environment = plainEnvironment();
    report.problem = u"輸入 :smile 後沒有反應\t第二行\n\"引號\" \\ 反斜線"_s;
    report.steps = u"1. 打開 https://example.com/a/b"_s;
    report.targetApp = u"gedit"_s;
    report.inputMethod = u"fcitx5 注音"_s;
    return report;
}

FeedbackReport fullReport()
{
    FeedbackReport report = plainReport();
    report.environment.monitor = FeedbackMonitorState{u"2026-12-16T04:01:12Z"_s, true, true, false, true, 3};
    report.environment.sourceCommit = u"0123456789abcdef0123456789abcdef01234567"_s;
    FeedbackCrashSummary crash;
    crash.bundleID = u"app.pictokey.Pictokey"_s;
    crash.version = u"1.2.3"_s;
    crash.build = u"42"_s;
    crash.exceptionType = u"EXC_BAD_ACCESS"_s;
    crash.signal = u"SIGSEGV"_s;
    crash.terminationNamespace = u"SIGNAL"_s;
    crash.terminationCode = 11;
    crash.faultingThread = 0;
    crash.frames = {{0, 18446744073709551615ULL}, {1, 4096}};
    crash.images = {{0, u"6A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"_s, u"x86_64"_s}};
    report.crash = crash;
    return report;
}

} // namespace

TEST(FeedbackReportTest, DocumentWithoutCrashIsTheGoldenText)
{
    const QByteArray expected = uR"json({
  "environment" : {
    "appBuild" : "42",
    "appVersion" : "1.2.3",
    "architecture" : "x86_64",
    "bundleID" : "app.pictokey.Pictokey",
    "controlAuthorized" : true,
    "keyboardReady" : false,
    "listenAuthorized" : true,
    "macOS" : "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0)"
  },
  "id" : "0F8B2C4E-1A2B-4C3D-8E9F-A0B1C2D3E4F5",
  "inputMethod" : "fcitx5 注音",
  "problem" : "輸入 :smile 後沒有反應\t第二行\n\"引號\" \\ 反斜線",
  "schemaVersion" : 1,
  "steps" : "1. 打開 https://example.com/a/b",
  "targetApp" : "gedit"
})json"_s.toUtf8();
    const FeedbackReport report = plainReport();
    EXPECT_EQ(report.encoded(), expected);
    EXPECT_EQ(report.preview(), QString::fromUtf8(expected));
}

TEST(FeedbackReportTest, DocumentWithFullCrashIsTheGoldenText)
{
    const QByteArray expected = uR"json({
  "crash" : {
    "build" : "42",
    "bundleID" : "app.pictokey.Pictokey",
    "exceptionType" : "EXC_BAD_ACCESS",
    "faultingThread" : 0,
    "frames" : [
      {
        "imageIndex" : 0,
        "imageOffset" : 18446744073709551615
      },
      {
        "imageIndex" : 1,
        "imageOffset" : 4096
      }
    ],
    "images" : [
      {
        "architecture" : "x86_64",
        "index" : 0,
        "uuid" : "6A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"
      }
    ],
    "signal" : "SIGSEGV",
    "terminationCode" : 11,
    "terminationNamespace" : "SIGNAL",
    "version" : "1.2.3"
  },
  "environment" : {
    "appBuild" : "42",
    "appVersion" : "1.2.3",
    "architecture" : "x86_64",
    "bundleID" : "app.pictokey.Pictokey",
    "controlAuthorized" : true,
    "keyboardReady" : false,
    "listenAuthorized" : true,
    "macOS" : "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0)",
    "monitor" : {
      "active" : true,
      "consecutiveFailures" : 3,
      "suspended" : true,
      "tapEnabled" : false,
      "tapValid" : true,
      "timestamp" : "2026-12-16T04:01:12Z"
    },
    "sourceCommit" : "0123456789abcdef0123456789abcdef01234567"
  },
  "id" : "0F8B2C4E-1A2B-4C3D-8E9F-A0B1C2D3E4F5",
  "inputMethod" : "fcitx5 注音",
  "problem" : "輸入 :smile 後沒有反應\t第二行\n\"引號\" \\ 反斜線",
  "schemaVersion" : 1,
  "steps" : "1. 打開 https://example.com/a/b",
  "targetApp" : "gedit"
})json"_s.toUtf8();
    const FeedbackReport report = fullReport();
    EXPECT_EQ(report.encoded(), expected);
    EXPECT_EQ(report.preview(), QString::fromUtf8(expected));
}

TEST(FeedbackReportTest, CrashWithoutOptionalsHasOnlyItsRequiredMembers)
{
    FeedbackCrashSummary crash;
    crash.bundleID = u"app.pictokey.Pictokey"_s;
    const JsonValue json = crash.toJson();
    ASSERT_TRUE(json.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"bundleID", "frames", "images"}));
    EXPECT_TRUE(json["frames"].is_array() && json["frames"].empty());
}

TEST(FeedbackReportTest, TwoReportsOfTheSameInputsDifferOnlyInTheirUpperCaseId)
{
    FeedbackReport first = plainReport();
    FeedbackReport second = plainReport();
    first.id = QUuid::createUuid();
    second.id = QUuid::createUuid();
    EXPECT_EQ(first.idText(), first.idText().toUpper());
    JsonValue a = first.toJson(), b = second.toJson();
    EXPECT_NE(a["id"], b["id"]);
    a.erase("id");
    b.erase("id");
    EXPECT_EQ(a, b);
}

TEST(FeedbackReportTest, DocumentsReadBackAndMissingOrMistypedRequiredMembersFail)
{
    const FeedbackReport report = fullReport();
    const auto decoded = FeedbackReport::decoded(report.encoded());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->id, report.id);
    EXPECT_EQ(decoded->environment, report.environment);
    EXPECT_EQ(decoded->crash, report.crash);
    EXPECT_EQ(decoded->problem, report.problem);
    EXPECT_EQ(decoded->encoded(), report.encoded());

    // Absent optionals read back as absent.
    const auto plain = FeedbackReport::decoded(plainReport().encoded());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->crash);
    EXPECT_FALSE(plain->environment.monitor);
    EXPECT_FALSE(plain->environment.sourceCommit);

    struct Case {
        const char* name;
        std::function<void(JsonValue&)> change;
    };
    const Case cases[] = {
        {"no problem", [](JsonValue& j) { j.erase("problem"); }},
        {"schema as text", [](JsonValue& j) { j["schemaVersion"] = "1"; }},
        {"id not a UUID", [](JsonValue& j) { j["id"] = "not-a-uuid"; }},
        {"flag as number", [](JsonValue& j) { j["environment"]["keyboardReady"] = 1; }},
        {"commit as number", [](JsonValue& j) { j["environment"]["sourceCommit"] = 5; }},
        {"monitor without timestamp", [](JsonValue& j) { j["environment"]["monitor"].erase("timestamp"); }},
        {"crash without frames", [](JsonValue& j) { j["crash"].erase("frames"); }},
        {"negative offset", [](JsonValue& j) { j["crash"]["frames"][0]["imageOffset"] = -1; }},
        {"fractional offset", [](JsonValue& j) { j["crash"]["frames"][0]["imageOffset"] = 1.5; }},
        {"image without uuid", [](JsonValue& j) { j["crash"]["images"][0].erase("uuid"); }},
        {"top level array", [](JsonValue& j) { j = JsonValue::array({j}); }},
    };
    for (const Case& c : cases) {
        JsonValue json = report.toJson();
        c.change(json);
        EXPECT_FALSE(FeedbackReport::fromJson(json)) << c.name;
    }
}

TEST(FeedbackReportTest, ErrorDescriptionsComeFromTheSelectedLanguage)
{
    using Code = FeedbackReportError::Code;
    L10n::configure(u"en"_s, Bundle::main());
    EXPECT_STREQ(FeedbackReportError(Code::TooLarge).what(),
                 "The file is too large. Choose a Pictokey .ips crash report of 5 MB or less.");
    EXPECT_EQ(FeedbackReportError(Code::DescriptionRequired).localizedDescription(),
              u"Briefly describe the problem first."_s);
    // A build without a support address names none in the message.
    const bool hasAddress = !Bundle::supportEmailAddress().trimmed().isEmpty();
    EXPECT_TRUE(
        FeedbackReportError(Code::Packaging)
            .localizedDescription()
            .startsWith(hasAddress
                            ? u"Couldn't create the diagnostics package. Try again later, or write directly to "_s
                            : u"Couldn't create the diagnostics package. Try again later."_s));
    pictokey::testing::TempDir empty;
    L10n::configure(u"zh-Hant"_s, Bundle(empty.path()));
    EXPECT_EQ(FeedbackReportError(Code::NotRegularFile).localizedDescription(),
              u"請選擇一般 .ips 檔案，不能使用資料夾或符號連結。"_s);
    EXPECT_EQ(FeedbackReportError(Code::Packaging).localizedDescription(),
              hasAddress ? u"診斷包建立失敗；請稍後重試，或直接寄信至 "_s + Bundle::supportEmailAddress() + u"。"_s
                         : u"診斷包建立失敗；請稍後重試。"_s);
    EXPECT_EQ(FeedbackReportError(Code::MalformedCrash), FeedbackReportError(Code::MalformedCrash));
    EXPECT_FALSE(FeedbackReportError(Code::MalformedCrash) == FeedbackReportError(Code::UnrelatedCrash));
}
