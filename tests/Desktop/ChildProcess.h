#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace pictokey::testing {

// Starts a child whose output nobody reads; false when it did not start.
inline bool startQuiet(QProcess& process, const QString& program, const QStringList& arguments,
                       const QProcessEnvironment& environment)
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    return process.waitForStarted(5000);
}

// Asks a child to end and kills it when it does not within the grace time, so no test leaves
// one behind on the shared display.
inline void endChild(QProcess& process, int graceMs = 5000)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace pictokey::testing
