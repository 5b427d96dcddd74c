#include "Foundation/LogFile.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstdio>

using namespace pictokey;
using namespace Qt::StringLiterals;
using pictokey::testing::TempDir;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class LogFileTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (terminal)
            std::fclose(terminal);
    }

    std::unique_ptr<LogFile> open(bool echoEverything, qint64 maxBytes = 1 << 20)
    {
        terminal = std::fopen(QFile::encodeName(terminalPath()).constData(), "w");
        QString why;
        auto log = LogFile::open({logPath(), echoEverything, maxBytes, terminal}, &why);
        EXPECT_TRUE(log) << why.toStdString();
        return log;
    }
    QString logPath() const { return dir.file(u"state/Logs/pictokey.log"_s); }
    QString terminalPath() const { return dir.file(u"terminal"_s); }
    static Log::Record record(const QString& category, const QString& event, const QList<Log::Field>& fields = {})
    {
        return {u"app.pictokey.Pictokey"_s, category, Log::format(event, fields)};
    }

    TempDir dir;
    std::FILE* terminal = nullptr;
};

TEST_F(LogFileTest, TheFileGetsEveryLineAndTheTerminalOnlyFailures)
{
    auto log = open(false);
    ASSERT_TRUE(log);
    log->append(record(u"startup"_s, u"step"_s, {{u"number"_s, u"1"_s}}));
    log->append(record(u"preferences"_s, u"loginItemRegisterFailed"_s, {{u"status"_s, u"notFound"_s}}));
    log->append(record(u"keyboard-monitor"_s, u"start-attempt"_s, {{u"level"_s, u"error"_s}}));
    log->append(record(u"clipboard"_s, u"write-failed"_s));
    log->append(record(u"keyboard-monitor"_s, u"health-check"_s, {{u"level"_s, u"info"_s}, {u"note"_s, u"error"_s}}));
    log->append(record(u"keyboard-monitor"_s, u"failure-userInput"_s, {{u"level"_s, u"info"_s}}));

    EXPECT_EQ(readAll(logPath()),
              "app.pictokey.Pictokey startup event=step number=1\n"
              "app.pictokey.Pictokey preferences event=loginItemRegisterFailed status=notFound\n"
              "app.pictokey.Pictokey keyboard-monitor event=start-attempt level=error\n"
              "app.pictokey.Pictokey clipboard event=write-failed\n"
              "app.pictokey.Pictokey keyboard-monitor event=health-check level=info note=error\n"
              "app.pictokey.Pictokey keyboard-monitor event=failure-userInput level=info\n");
    EXPECT_EQ(readAll(terminalPath()),
              "app.pictokey.Pictokey preferences event=loginItemRegisterFailed status=notFound\n"
              "app.pictokey.Pictokey keyboard-monitor event=start-attempt level=error\n"
              "app.pictokey.Pictokey clipboard event=write-failed\n");
    // Only its owner reads it.
    EXPECT_EQ(QFileInfo(logPath()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

TEST_F(LogFileTest, WithTheSwitchTheTerminalGetsEveryLine)
{
    auto log = open(true);
    ASSERT_TRUE(log);
    log->append(record(u"startup"_s, u"complete"_s, {{u"path"_s, u"full"_s}}));
    EXPECT_EQ(readAll(terminalPath()), "app.pictokey.Pictokey startup event=complete path=full\n");
    EXPECT_EQ(readAll(logPath()), readAll(terminalPath()));
}

TEST_F(LogFileTest, ALaterStartAppendsAndAFullFileMakesWayForANewOne)
{
    {
        auto log = open(false);
        ASSERT_TRUE(log);
        log->append(record(u"startup"_s, u"first"_s));
    }
    auto log = open(false, 120);
    ASSERT_TRUE(log);
    log->append(record(u"startup"_s, u"second"_s));
    EXPECT_EQ(readAll(logPath()),
              "app.pictokey.Pictokey startup event=first\napp.pictokey.Pictokey startup event=second\n");

    log->append(record(u"startup"_s, u"third"_s));
    EXPECT_EQ(readAll(logPath()), "app.pictokey.Pictokey startup event=third\n");
    EXPECT_EQ(readAll(logPath() + u".1"_s),
              "app.pictokey.Pictokey startup event=first\napp.pictokey.Pictokey startup event=second\n");
}

TEST_F(LogFileTest, AFolderThatCannotBeMadeIsReported)
{
    QFile blocker(dir.file(u"state"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder would go
    blocker.close();
    QString why;
    EXPECT_EQ(LogFile::open({logPath()}, &why), nullptr);
    EXPECT_FALSE(why.isEmpty());
}

} // namespace
