#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace pictokey {

// How a launched process ended.
struct ProcessExit {
    int status = 0;            // exit status, or the signal number when killed
    bool crashed = false;      // ended by a signal (terminate() included)
    QByteArray standardOutput; // everything it wrote to standard output
    bool operator==(const ProcessExit&) const = default;
    bool succeeded() const { return !crashed && status == 0; }
};

// A launched process. Thread-safe.
class ProcessHandle {
public:
    virtual ~ProcessHandle() = default; // does not stop the process
    virtual bool isRunning() const = 0;
    virtual void terminate() = 0; // asks it to end (SIGTERM); the exit callback still runs
};

class Processes {
public:
    using ExitCallback = std::function<void(const ProcessExit& exit)>;

    virtual ~Processes() = default;
    virtual bool isExecutableFile(const QString& path) = 0;
    // Starts the program with the arguments, standard output captured and
    // standard error discarded. The callback runs once, on the main queue, when
    // it has ended. Null when it could not be started (the callback never runs).
    virtual std::shared_ptr<ProcessHandle> launch(const QString& executable, const QStringList& arguments,
                                                  ExitCallback onExit) = 0;
};

} // namespace pictokey
