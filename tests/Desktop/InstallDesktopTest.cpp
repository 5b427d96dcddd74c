// `cmake --install` into a prefix of the test's own: the program, a desktop entry that the desktop's own
// validator accepts and that names the installed program, and the scalable icon in the XDG icon theme;
// the running program's windows carry that same icon.
#include "DesktopFixture.h"
#include "Platform/Linux/X11/XConnection.h"
#include "ProgramHome.h"
#include "ProgramWindows.h"
#include "Support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

const QString entryName = u"app.pictokey.Pictokey"_s;

// The key=value lines of the entry's main group.
QMap<QString, QString> mainGroup(const QByteArray& entry)
{
    QMap<QString, QString> fields;
    bool inMain = false;
    for (const QByteArray& raw : entry.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(u'[')) {
            inMain = line == u"[Desktop Entry]"_s;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inMain && equals > 0)
            fields.insert(line.left(equals), line.mid(equals + 1));
    }
    return fields;
}

QByteArray run(const QString& program, const QStringList& arguments, int* exitCode)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        *exitCode = -1;
        return process.readAll();
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAll();
}

class InstallDesktop : public DesktopTest<> { };

TEST_F(InstallDesktop, InstallsTheProgramAValidDesktopEntryAndAScalableIcon)
{
    // A prefix with a space, as a person's own folder may have: the entry still names the program.
    TempDir root;
    const QString prefix = root.file(u"my programs"_s);
    int exitCode = 0;
    const QByteArray said = run(QStringLiteral(PICTOKEY_CMAKE),
                                {u"--install"_s, QStringLiteral(PICTOKEY_BUILD_DIR), u"--prefix"_s, prefix}, &exitCode);
    ASSERT_EQ(exitCode, 0) << said.toStdString();

    const QFileInfo program(prefix + u"/bin/pictokey"_s);
    EXPECT_TRUE(program.isFile() && program.isExecutable()) << program.filePath().toStdString();

    const QString entryPath = prefix + u"/share/applications/"_s + entryName + u".desktop"_s;
    ASSERT_TRUE(QFileInfo::exists(entryPath)) << said.toStdString();
    ASSERT_FALSE(QStandardPaths::findExecutable(u"desktop-file-validate"_s).isEmpty())
        << "desktop-file-validate is missing (package desktop-file-utils)";
    const QByteArray verdict = run(u"desktop-file-validate"_s, {entryPath}, &exitCode);
    EXPECT_EQ(exitCode, 0) << verdict.toStdString();
    EXPECT_TRUE(verdict.trimmed().isEmpty()) << verdict.toStdString(); // no hint or warning either

    QFile file(entryPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QMap<QString, QString> fields = mainGroup(file.readAll());
    EXPECT_EQ(fields.value(u"Name"_s), u"Pictokey"_s);
    EXPECT_FALSE(fields.value(u"Comment"_s).isEmpty());
    EXPECT_TRUE(fields.value(u"Comment[zh_TW]"_s).contains(u"表情符號"_s))
        << fields.value(u"Comment[zh_TW]"_s).toStdString();
    EXPECT_EQ(fields.value(u"Icon"_s), entryName);
    EXPECT_EQ(fields.value(u"Categories"_s), u"Utility;"_s);
    EXPECT_EQ(fields.value(u"Exec"_s), u"\""_s + program.filePath() + u"\""_s);
    EXPECT_EQ(fields.value(u"TryExec"_s), program.filePath());

    const QString icon = prefix + u"/share/icons/hicolor/scalable/apps/"_s + entryName + u".svg"_s;
    const QImage drawn(icon);
    EXPECT_FALSE(drawn.isNull()) << icon.toStdString();
    QFile bundled(QStringLiteral(PICTOKEY_SOURCE_DIR "/resources/icons/pictokey.svg"));
    QFile installed(icon);
    ASSERT_TRUE(bundled.open(QIODevice::ReadOnly) && installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), bundled.readAll()) << "the installed icon is not the windows' icon";
}

// The settings window, as the window manager sees it, carries the program's icon.
TEST_F(InstallDesktop, TheProgramsWindowCarriesItsIcon)
{
    ProgramHome home;
    ASSERT_TRUE(home.isValid());
    QProcess program;
    ASSERT_TRUE(home.start(program, {u"--open-settings"_s}));
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(5000);
    });
    QByteArray said;
    ASSERT_TRUE(programSays(program, said, "startup event=complete path=full", 20)) << said.toStdString();
    auto x = XConnection::open();
    ASSERT_TRUE(x);
    const int32_t pid = int32_t(program.processId());
    QList<Window> shown;
    ASSERT_TRUE(waitFor(
        [&] {
            shown = programWindows::shownWindows(*x, pid);
            return !shown.isEmpty();
        },
        10))
        << "no window showed";

    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(x->display(), shown.first(), x->atom("_NET_WM_ICON"), 0, 1 << 20, False, XA_CARDINAL,
                                 &type, &format, &count, &after, &data),
              0);
    const auto release = qScopeGuard([&] {
        if (data)
            XFree(data);
    });
    ASSERT_TRUE(data && format == 32 && count > 2) << "the window has no icon";
    // The first image the window offers, drawn from the program's own icon at that size: the same middle.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    const int width = int(values[0]);
    const int height = int(values[1]);
    ASSERT_GE(count, 2 + unsigned(width * height));
    const QRgb offered = QRgb(values[2 + (height / 2) * width + width / 2]);
    const QImage expected = QIcon(QStringLiteral(PICTOKEY_SOURCE_DIR "/resources/icons/pictokey.svg"))
                                .pixmap(width, height)
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32);
    const QRgb drawn = expected.pixel(width / 2, height / 2);
    EXPECT_NEAR(qRed(offered), qRed(drawn), 24);
    EXPECT_NEAR(qGreen(offered), qGreen(drawn), 24);
    EXPECT_NEAR(qBlue(offered), qBlue(drawn), 24);
}

} // namespace
} // namespace pictokey::testing
