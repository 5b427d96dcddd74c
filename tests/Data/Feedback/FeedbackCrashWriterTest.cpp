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
    TempDir state;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_STATE_HOME"_s, state.path());
    // Under the sanitizers the crash must reach our handler, not theirs.
    environment.insert(u"ASAN_OPTIONS"_s,
                       u"handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:handle_sigbus=0:"
                       "detect_leaks=0"_s);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PICTOKEY_CRASHING_PROGRAM), {QString::fromLatin1(c.how), teamTestBundleID()});
    ASSERT_TRUE(program.waitForStarted(60000));
    const qint64 pid = program.processId();
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(program.exitCode(), c.signal);

    const QString folder = state.path() + u'/' + Bundle::releaseBundleIdentifier() + u"/Logs/DiagnosticReports"_s;
    struct stat folderInfo { };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &folderInfo), 0);
    EXPECT_EQ(folderInfo.st_mode & 07777, 0700u);

    const QStringList files = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(u", "_s).toStdString();
    EXPECT_TRUE(files[0].startsWith(u"Pictokey-"_s));
    EXPECT_TRUE(files[0].endsWith(u"-%1.ips"_s.arg(pid)));
    const QString path = folder + u'/' + files[0];
    struct stat fileInfo { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &fileInfo), 0);
    EXPECT_EQ(fileInfo.st_mode & 07777, 0600u);

    const QByteArray bytes = FeedbackDiagnostics::boundedFile(path, FeedbackDiagnostics::crashReportMaximum);
    EXPECT_FALSE(bytes.contains(QFile::encodeName(QDir::homePath())));
    EXPECT_FALSE(bytes.contains(QFile::encodeName(state.path())));
    for (const QByteArray& name : {qgetenv("USER"), QSysInfo::machineHostName().toUtf8()}) {
        if (name.size() >= 3) {
            EXPECT_FALSE(bytes.contains(name)) << name.toStdString();
        }
    }

    const FeedbackCrashSummary summary = FeedbackDiagnostics::crash(bytes, teamTestBundleID());
    EXPECT_EQ(summary.exceptionType, QString::fromLatin1(c.exceptionType));
    EXPECT_EQ(summary.signal, QString::fromLatin1(c.signalName));
    EXPECT_EQ(summary.terminationNamespace, u"SIGNAL"_s);
    EXPECT_EQ(summary.terminationCode, c.signal);
    EXPECT_EQ(summary.version, u"1.4.0"_s);
    EXPECT_EQ(summary.build, u"27"_s);
    EXPECT_EQ(summary.faultingThread, 0);
    ASSERT_FALSE(summary.frames.isEmpty());
    EXPECT_LE(summary.frames.size(), 128);

    // The program's own image is known by its build-id, and the crash has a frame in it.
    const QString uuid = buildIdUuid(QStringLiteral(PICTOKEY_CRASHING_PROGRAM));
    ASSERT_FALSE(uuid.isEmpty());
    const auto own = std::find_if(summary.images.begin(), summary.images.end(),
                                  [&](const FeedbackCrashSummary::Image& image) { return image.uuid == uuid; });
    ASSERT_NE(own, summary.images.end());
    EXPECT_EQ(own->architecture, QSysInfo::currentCpuArchitecture());
    EXPECT_TRUE(std::any_of(summary.frames.begin(), summary.frames.end(),
                            [&](const FeedbackCrashSummary::Frame& frame) { return frame.imageIndex == own->index; }));
    if (std::strcmp(c.how, "recursion") == 0) {
        EXPECT_EQ(summary.frames.size(), 128); // the overflowed stack is deeper than the limit
    }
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
