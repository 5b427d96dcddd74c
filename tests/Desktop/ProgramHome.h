#pragma once
// A private home for runs of the program as built: HOME and the XDG folders in a
// temporary folder, and a runtime folder of its own, so no other copy on this
// desktop answers its instance socket and nothing of the user's is read or written.
#include "ChildProcess.h"
#include "DesktopFixture.h"
#include "Support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace pictokey::testing {

class ProgramHome {
public:
    ProgramHome()
    {
        ready_ = dir_.isValid();
        for (const char* folder : {"config", "data", "state", "cache", "runtime"})
            ready_ = ready_ && QDir().mkpath(file(QString::fromLatin1(folder)));
        ready_ = ready_
            && QFile::setPermissions(file(QStringLiteral("runtime")),
                                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    bool isValid() const { return ready_; }
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.file(name); }

    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const
    {
        base.insert(QStringLiteral("HOME"), path());
        base.insert(QStringLiteral("XDG_CONFIG_HOME"), file(QStringLiteral("config")));
        base.insert(QStringLiteral("XDG_DATA_HOME"), file(QStringLiteral("data")));
        base.insert(QStringLiteral("XDG_STATE_HOME"), file(QStringLiteral("state")));
        base.insert(QStringLiteral("XDG_CACHE_HOME"), file(QStringLiteral("cache")));
        base.insert(QStringLiteral("XDG_RUNTIME_DIR"), file(QStringLiteral("runtime")));
        // The tests read what the program does from its log lines: on its output too.
        base.insert(QStringLiteral("PICTOKEY_VERBOSE"), QStringLiteral("1"));
        return base;
    }

    // Starts the program in this home with its output merged; false when it did not start.
    bool start(QProcess& program, const QStringList& arguments, const QProcessEnvironment& environment = {}) const
    {
        program.setProcessEnvironment(environment.isEmpty() ? this->environment() : environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(PICTOKEY_PROGRAM), arguments);
        return program.waitForStarted(5000);
    }

private:
    TempDir dir_;
    bool ready_ = false;
};

// Reads what the program said into `said` until it says `line` at or after `from` (bounded by
// `seconds`); whether it did.
inline bool programSays(QProcess& program, QByteArray& said, const QByteArray& line, double seconds, qsizetype from = 0)
{
    return waitFor(
        [&] {
            said += program.readAll();
            return said.indexOf(line, from) >= 0;
        },
        seconds);
}

// Two copies of the program started in one private home on this desktop; whichever still runs at the end is
// asked to stop, then killed.
class TwoCopiesDesktopTest : public DesktopTest<> {
protected:
    void SetUp() override
    {
        DesktopTest<>::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(home.isValid());
    }

    void TearDown() override
    {
        endChild(first);
        endChild(second);
    }

    ProgramHome home;
    QProcess first;
    QProcess second;
};

} // namespace pictokey::testing
