// The program started with --feedback-only, driven like a person would through its accessibility tree: the
// window's own texts and buttons, its file dialog, and the zip it writes.
#include "Desktop/ChildProcess.h"
#include "Desktop/DesktopFixture.h"
#include "Desktop/ProgramAccessibility.h"

#include "Foundation/Bundle.h"
#include "Platform/Accessibility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <zip.h>

#include <functional>
#include <optional>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

// One file out of a zip archive.
std::optional<QByteArray> zipEntry(const QString& archive, const QString& name)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return std::nullopt;
    std::optional<QByteArray> bytes;
    zip_stat_t stat;
    if (zip_stat(zip, name.toUtf8().constData(), 0, &stat) == 0) {
        if (zip_file_t* file = zip_fopen(zip, name.toUtf8().constData(), 0)) {
            QByteArray data(qsizetype(stat.size), Qt::Uninitialized);
            if (zip_fread(file, data.data(), stat.size) == zip_int64_t(stat.size))
                bytes = data;
            zip_fclose(file);
        }
    }
    zip_close(zip);
    return bytes;
}

class FeedbackOnlyDesktopTest : public DesktopTest<> {
protected:
    void TearDown() override
    {
        if (program)
            endChild(*program, 3000);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_STATE_HOME"_s, root.filePath(u"state"_s));
        env.insert(u"XDG_DATA_HOME"_s, root.filePath(u"data"_s));
        env.insert(u"XDG_CONFIG_HOME"_s, root.filePath(u"config"_s));
        env.insert(u"XDG_CACHE_HOME"_s, root.filePath(u"cache"_s));
        env.insert(u"TMPDIR"_s, root.filePath(u"tmp"_s));
        env.remove(u"LC_ALL"_s);
        env.remove(u"LC_MESSAGES"_s);
        env.remove(u"LANGUAGE"_s);
        env.insert(u"LANG"_s, u"zh_TW.UTF-8"_s);
        env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        return env;
    }

    QTemporaryDir root;
    std::unique_ptr<QProcess> program;
};

TEST_F(FeedbackOnlyDesktopTest, AFilledReportIsExportedExactlyAsPreviewedWithTheCrashSummaryAndNoPath)
{
    ASSERT_TRUE(root.isValid());
    for (const char* folder : {"state", "data", "config", "cache", "tmp"})
        ASSERT_TRUE(QDir().mkpath(root.filePath(QString::fromLatin1(folder))));

    // A crash left by the crash writer with the program's own identity.
    QProcess crashing;
    crashing.setProcessEnvironment(environment());
    crashing.start(QStringLiteral(PICTOKEY_CRASHING_PROGRAM), {u"null-write"_s, Bundle::main().bundleIdentifier()});
    ASSERT_TRUE(crashing.waitForFinished(10000));
    const QString reports =
        root.filePath(u"state/"_s + Bundle::releaseBundleIdentifier() + u"/Logs/DiagnosticReports"_s);
    ASSERT_FALSE(QDir(reports).entryList({u"Pictokey*.ips"_s}, QDir::Files).isEmpty());

    program = std::make_unique<QProcess>();
    program->setProcessEnvironment(environment());
    program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program->start(QStringLiteral(PICTOKEY_PROGRAM), {u"--feedback-only"_s});
    ASSERT_TRUE(program->waitForStarted(5000));
    const int32_t pid = int32_t(program->processId());
    AXElement app = platform->accessibility().application(pid);

    // The program's own report: it says the window is up; then the window is found by its title.
    QByteArray said;
    ASSERT_TRUE(waitFor(
        [&] {
            said += program->readAllStandardOutput();
            return said.contains("feedback window shown");
        },
        20))
        << said.toStdString();
    std::optional<AXElement> window;
    ASSERT_TRUE(waitFor(
        [&] {
            window = titled(app, u"Pictokey — 回報問題"_s);
            return window.has_value();
        },
        20))
        << "the feedback window did not appear";

    std::optional<AXElement> problem = titled(*window, u"問題描述"_s);
    ASSERT_TRUE(problem);
    ASSERT_EQ(problem->setAttribute(AX::Value, AXValue::string(u"候選視窗沒有出現 /home/someone/secret.txt"_s)),
              AXError::Success);

    std::optional<AXElement> findCrash = titled(*window, u"尋找最近的閃退報告"_s);
    ASSERT_TRUE(findCrash);
    ASSERT_EQ(findCrash->performAction(AX::Press), AXError::Success);
    ASSERT_TRUE(
        waitFor([&] { return titled(*window, u"已附加閃退摘要（原始檔與私人路徑不會寄出）"_s).has_value(); }, 15))
        << "the crash report was not attached";

    std::optional<AXElement> previewButton = titled(*window, u"預覽將匯出的內容"_s);
    ASSERT_TRUE(previewButton);
    ASSERT_EQ(previewButton->performAction(AX::Press), AXError::Success);
    QString preview;
    ASSERT_TRUE(waitFor(
        [&] {
            auto pane = find(*window, [](AXElement& e) {
                return stringOf(e, AX::Title) == u"預覽將匯出的內容"_s && stringOf(e, AX::Role) != u"AXButton"_s
                    && stringOf(e, AX::Value).startsWith(u'{');
            });
            if (pane)
                preview = stringOf(*pane, AX::Value);
            return !preview.isEmpty();
        },
        10));
    EXPECT_TRUE(preview.contains(u"\"crash\""_s));
    EXPECT_TRUE(preview.contains(u"\"exceptionType\" : \"EXC_BAD_ACCESS\""_s));
    EXPECT_FALSE(preview.contains(root.path())) << "no path of the crash report";
    EXPECT_FALSE(preview.contains(u"/home/someone"_s)) << "the typed path is masked";

    std::optional<AXElement> tick = titled(*window, u"我已檢查以上內容，確認可以分享"_s);
    ASSERT_TRUE(tick);
    ASSERT_EQ(tick->performAction(AX::Press), AXError::Success);
    std::optional<AXElement> exportButton;
    ASSERT_TRUE(waitFor(
        [&] {
            exportButton = titled(*window, u"匯出診斷包…"_s);
            if (!exportButton)
                return false;
            const auto enabled = exportButton->copyAttribute(AX::Enabled);
            return enabled.value && enabled.value->toBool().value_or(false);
        },
        10));
    ASSERT_EQ(exportButton->performAction(AX::Press), AXError::Success);

    // The save dialog: its file name field holds the suggested name.
    const QString destination = root.filePath(u"exported.zip"_s);
    std::optional<AXElement> nameField;
    ASSERT_TRUE(waitFor(
        [&] {
            nameField = find(app, [](AXElement& e) {
                return stringOf(e, AX::Value).startsWith(u"Pictokey-Feedback-"_s)
                    && stringOf(e, AX::Value).endsWith(u".zip"_s);
            });
            return nameField.has_value();
        },
        15))
        << "the save dialog did not offer the archive's name";
    ASSERT_EQ(nameField->setAttribute(AX::Value, AXValue::string(destination)), AXError::Success);
    // Qt's own dialog speaks the interface language too: "儲存(&S)" with its mnemonic.
    std::optional<AXElement> save = find(app, [](AXElement& e) {
        const QString title = stringOf(e, AX::Title).remove(u'&').remove(QRegularExpression(uR"(\(\w\)$)"_s));
        return stringOf(e, AX::Role) == u"AXButton"_s && title == u"儲存"_s;
    });
    ASSERT_TRUE(save) << "no 儲存 button in the save dialog";
    ASSERT_EQ(save->performAction(AX::Press), AXError::Success);

    ASSERT_TRUE(waitFor([&] { return QFileInfo(destination).size() > 0; }, 15)) << "no archive was written";
    const QString id = preview.section(u"\"id\" : \""_s, 1).section(u'"', 0, 0);
    ASSERT_EQ(id.size(), 36);
    const auto document = zipEntry(destination, u"Pictokey-Feedback-"_s + id + u"/report.json"_s);
    ASSERT_TRUE(document);
    EXPECT_EQ(QString::fromUtf8(*document), preview);
}

} // namespace
