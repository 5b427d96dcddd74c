#pragma once
// What the benchmarks read of a process's memory.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace pictokey::bench {

// The resident memory of a process in megabytes (VmRSS, or VmHWM for the peak).
inline double residentMegabytes(qint64 pid, const char* field = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

} // namespace pictokey::bench
