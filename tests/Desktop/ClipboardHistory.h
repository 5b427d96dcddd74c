#pragma once
// The clipboard history target (targets/ClipboardHistory.cpp) run beside a
// desktop test: another process that reads every new clipboard at once, as a
// clipboard manager does.
#include "DesktopFixture.h"

#include <QProcess>

namespace pictokey::testing {

class ClipboardHistory {
public:
    // Starts it and waits until it listens; false when it could not.
    bool start()
    {
        process_.setProgram(QStringLiteral(PICTOKEY_CLIPBOARD_HISTORY));
        process_.start();
        return process_.waitForStarted(5000) && waitFor([&] { return pid() > 0; }, 5.0);
    }
    ~ClipboardHistory()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000))
            process_.kill();
    }

    int32_t pid()
    {
        read();
        return pid_;
    }
    // How many clipboards it has read so far.
    int copies()
    {
        read();
        return copies_;
    }
    // Waits until it has read more than `seen` clipboards.
    bool waitForCopyAfter(int seen, double seconds = 5.0)
    {
        return waitFor([&] { return copies() > seen; }, seconds);
    }

private:
    void read()
    {
        said_ += process_.readAllStandardOutput();
        for (qsizetype end = said_.indexOf('\n'); end >= 0; end = said_.indexOf('\n')) {
            const QList<QByteArray> words = said_.left(end).split(' ');
            said_.remove(0, end + 1);
            if (words.size() >= 2 && words[0] == "ready")
                pid_ = words[1].toInt();
            else if (words.size() >= 2 && words[0] == "copied")
                copies_ = words[1].toInt();
        }
    }

    QProcess process_;
    QByteArray said_;
    int32_t pid_ = 0;
    int copies_ = 0;
};

} // namespace pictokey::testing
