// The crash reporter end to end: a program crashes for real and its report reads back through the parser.
#include "Data/Feedback/FeedbackCrashReport.h"
#include "Data/Feedback/FeedbackCrashFixtures.h"
#include "Data/Feedback/FeedbackDiagnostics.h"
#include "Foundation/CrashReporter.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <elf.h>
#include <sys/stat.h>

namespace pictokey {
namespace {

using namespace Qt::StringLiterals;
using namespace pictokey::testing;

// The first 16 bytes of the program file's GNU build-id as a hyphenated UUID, read from its note.
QString buildIdUuid(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray elf = file.readAll();
    Elf64_Ehdr header;
    if (elf.size() < qsizetype(sizeof header))
        return {};
    std::memcpy(&header, elf.constData(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        const qsizetype at = qsizetype(header.e_phoff) + i * qsizetype(header.e_phentsize);
        std::memcpy(&segment, elf.constData() + at, sizeof segment);
        if (segment.p_type != PT_NOTE)
            continue;
        for (qsizetype note = qsizetype(segment.p_offset);
             note < qsizetype(segment.p_offset) + qsizetype(segment.p_filesz);) {
            Elf64_Nhdr n;
            std::memcpy(&n, elf.constData() + note, sizeof n);
            const qsizetype name = note + qsizetype(sizeof n);
            const qsizetype descriptor = name + ((n.n_namesz + 3) & ~3u);
            if (n.n_type == NT_GNU_BUILD_ID && elf.sliced(name, 4) == QByteArray("GNU\0", 4)) {
                const QByteArray id = elf.sliced(descriptor, 16).toHex();
                return QString::fromLatin1(id.left(8) + '-' + id.mid(8, 4) + '-' + id.mid(12, 4) + '-' + id.mid(16, 4)
                                           + '-' + id.mid(20, 12));
            }
            note = descriptor + ((n.n_descsz + 3) & ~3u);
        }
    }
    return {};
}

// One run of the crashing program with a private state folder.
struct CrashRun {
    TempDir state;
    qint64 pid = 0;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = -1;
    bool finished = false;

    QString folder() const
    {
        return state.path() + u'/' + Bundle::releaseBundleIdentifier() + u"/Logs/DiagnosticReports"_s;
    }
    QStringList reports() const { return QDir(folder()).entryList(QDir::Files); }
    QString report(int i) const { return folder() + u'/' + reports().value(i); }
};

// Runs the program as told; it must end within `limit` milliseconds.
void crash(CrashRun& run, const QStringList& how, int limit = 60000)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_STATE_HOME"_s, run.state.path());
    // Under the sanitizers the crash must reach our handler, not theirs.
    environment.insert(u"ASAN_OPTIONS"_s,
                       u"handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:handle_sigbus=0:"
                       "detect_leaks=0"_s);
    QProcess program;
    program.setProcessEnvironment(environment);
    QStringList arguments{how.first(), teamTestBundleID()};
    arguments += how.mid(1);
    program.start(QStringLiteral(PICTOKEY_CRASHING_PROGRAM), arguments);
    ASSERT_TRUE(program.waitForStarted(60000));
    run.pid = program.processId();
    run.finished = program.waitForFinished(limit);
    if (!run.finished) {
        program.kill();
        program.waitForFinished();
    }
    run.exitStatus = program.exitStatus();
    run.exitCode = program.exitCode();
}

// The report of `run`, read back; its own image is found by `imagePath`'s build-id and holds a frame.
FeedbackCrashSummary expectReportWithFrameIn(const CrashRun& run, const QString& imagePath)
{
    const QStringList files = run.reports();
    EXPECT_EQ(files.size(), 1) << files.join(u", "_s).toStdString();
    if (files.isEmpty())
        return {};
    const QByteArray bytes = FeedbackDiagnostics::boundedFile(run.report(0), FeedbackDiagnostics::crashReportMaximum);
    FeedbackCrashSummary summary = FeedbackDiagnostics::crash(bytes, teamTestBundleID());
    EXPECT_FALSE(summary.frames.isEmpty());
    const QString uuid = buildIdUuid(imagePath);
    EXPECT_FALSE(uuid.isEmpty()) << imagePath.toStdString();
    const auto image = std::find_if(summary.images.begin(), summary.images.end(),
                                    [&](const FeedbackCrashSummary::Image& each) { return each.uuid == uuid; });
    EXPECT_NE(image, summary.images.end()) << "no image with the build-id of " << imagePath.toStdString();
    if (image != summary.images.end()) {
        EXPECT_EQ(image->architecture, QSysInfo::currentCpuArchitecture());
        EXPECT_TRUE(std::any_of(summary.frames.begin(), summary.frames.end(),
                                [&](const auto& frame) { return frame.imageIndex == image->index; }))
            << "no frame in " << imagePath.toStdString();
    }
    return summary;
}

struct CrashCase {
    const char* how;
    int signal;
    const char* exceptionType;
    const char* signalName;
};

void PrintTo(const CrashCase& c, std::ostream* out)
{
    *out << c.how;
}

class CrashWriter : public ::testing::TestWithParam<CrashCase> { };

TEST_P(CrashWriter, LeavesOneReportAndDiesByTheSignal)
{
    const CrashCase& c = GetParam();
    CrashRun run;
    ASSERT_NO_FATAL_FAILURE(crash(run, {QString::fromLatin1(c.how)}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, QProcess::CrashExit);
    EXPECT_EQ(run.exitCode, c.signal);

    struct stat folderInfo { };
    ASSERT_EQ(::stat(QFile::encodeName(run.folder()).constData(), &folderInfo), 0);
    EXPECT_EQ(folderInfo.st_mode & 07777, 0700u);

    const QStringList files = run.reports();
    ASSERT_EQ(files.size(), 1) << files.join(u", "_s).toStdString();
    EXPECT_TRUE(files[0].startsWith(u"Pictokey-"_s));
    EXPECT_TRUE(files[0].endsWith(u"-%1.ips"_s.arg(run.pid)));
    const QString path = run.report(0);
    struct stat fileInfo { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &fileInfo), 0);
    EXPECT_EQ(fileInfo.st_mode & 07777, 0600u);

    const QByteArray bytes = FeedbackDiagnostics::boundedFile(path, FeedbackDiagnostics::crashReportMaximum);
    EXPECT_FALSE(bytes.contains(QFile::encodeName(QDir::homePath())));
    EXPECT_FALSE(bytes.contains(QFile::encodeName(run.state.path())));
    for (const QByteArray& name : {qgetenv("USER"), QSysInfo::machineHostName().toUtf8()}) {
        if (name.size() >= 3) {
            EXPECT_FALSE(bytes.contains(name)) << name.toStdString();
        }
    }

    const FeedbackCrashSummary summary = expectReportWithFrameIn(run, QStringLiteral(PICTOKEY_CRASHING_PROGRAM));
    EXPECT_EQ(summary.exceptionType, QString::fromLatin1(c.exceptionType));
    EXPECT_EQ(summary.signal, QString::fromLatin1(c.signalName));
    EXPECT_EQ(summary.terminationNamespace, u"SIGNAL"_s);
    EXPECT_EQ(summary.terminationCode, c.signal);
    EXPECT_EQ(summary.version, u"1.4.0"_s);
    EXPECT_EQ(summary.build, u"27"_s);
    EXPECT_EQ(summary.faultingThread, 0);
    EXPECT_LE(summary.frames.size(), 128);
    if (std::strcmp(c.how, "recursion") == 0) {
        EXPECT_EQ(summary.frames.size(), 128); // the overflowed stack is deeper than the limit
    }
}

TEST(CrashWriterThreads, TwoThreadsFaultingAtOnceLeaveOneReportAndEndByTheSignalPromptly)
{
    for (int round = 0; round < 3; ++round) {
        CrashRun run;
        ASSERT_NO_FATAL_FAILURE(crash(run, {u"two-threads"_s}, 20000));
        ASSERT_TRUE(run.finished) << "still running after 20 s";
        EXPECT_EQ(run.exitStatus, QProcess::CrashExit);
        EXPECT_EQ(run.exitCode, SIGSEGV);
        expectReportWithFrameIn(run, QStringLiteral(PICTOKEY_CRASHING_PROGRAM));
    }
}

TEST(CrashWriterThreads, AStackOverflowOnTheTapThreadLeavesOneReport)
{
    CrashRun run;
    ASSERT_NO_FATAL_FAILURE(crash(run, {u"tap-overflow"_s}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, QProcess::CrashExit);
    EXPECT_EQ(run.exitCode, SIGSEGV);
    const FeedbackCrashSummary summary = expectReportWithFrameIn(run, QStringLiteral(PICTOKEY_CRASHING_PROGRAM));
    EXPECT_EQ(summary.frames.size(), 128);
}

TEST(CrashWriterImages, AFrameInALibraryLoadedLateIsReported)
{
    CrashRun run;
    ASSERT_NO_FATAL_FAILURE(crash(run, {u"late-library"_s, QStringLiteral(PICTOKEY_CRASHING_LIBRARY)}));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, QProcess::CrashExit);
    EXPECT_EQ(run.exitCode, SIGSEGV);
    const FeedbackCrashSummary summary = expectReportWithFrameIn(run, QStringLiteral(PICTOKEY_CRASHING_LIBRARY));
    // The caller is there too, in the program's own image.
    expectReportWithFrameIn(run, QStringLiteral(PICTOKEY_CRASHING_PROGRAM));
    ASSERT_FALSE(summary.frames.isEmpty());
    const QString library = buildIdUuid(QStringLiteral(PICTOKEY_CRASHING_LIBRARY));
    const auto first = std::find_if(summary.images.begin(), summary.images.end(), [&](const auto& image) {
        return image.index == summary.frames.first().imageIndex;
    });
    ASSERT_NE(first, summary.images.end());
    EXPECT_EQ(first->uuid, library) << "the crashed frame is the library's";
}

TEST(CrashWriterBounds, AWriterStuckOnTheLoadersLockEndsByTheSignalWithoutAHalfReport)
{
    CrashRun run;
    ASSERT_NO_FATAL_FAILURE(crash(run, {u"stalled-loader"_s, QStringLiteral(PICTOKEY_CRASHING_LIBRARY)}, 30000));
    ASSERT_TRUE(run.finished) << "still running after 30 s";
    EXPECT_EQ(run.exitStatus, QProcess::CrashExit);
    EXPECT_EQ(run.exitCode, SIGSEGV);
    EXPECT_TRUE(run.reports().isEmpty()) << run.reports().join(u", "_s).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashWriter,
                         ::testing::Values(CrashCase{"null-write", SIGSEGV, "EXC_BAD_ACCESS", "SIGSEGV"},
                                           CrashCase{"abort", SIGABRT, "EXC_CRASH", "SIGABRT"},
                                           CrashCase{"divide-by-zero", SIGFPE, "EXC_ARITHMETIC", "SIGFPE"},
                                           CrashCase{"recursion", SIGSEGV, "EXC_BAD_ACCESS", "SIGSEGV"}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                             QString name = QString::fromLatin1(info.param.how);
                             name.remove(u'-');
                             return name.toStdString();
                         });

} // namespace
} // namespace pictokey
