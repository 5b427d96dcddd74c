#pragma once
#include "Foundation/Log.h"

#include <QString>
#include <cstdio>
#include <memory>

namespace pictokey {

// The running program's log: every record goes to a file in its logs folder; the terminal gets the
// records that report a failure, or all of them when asked (for whoever reads the logs live). The
// file is kept below a size: past it, it becomes "<name>.1" (the one before is dropped) and a new
// one starts.
class LogFile {
public:
    struct Options {
        QString path;
        bool echoEverything = false;
        qint64 maxBytes = 2 * 1024 * 1024;
        std::FILE* terminal = stderr;
    };

    // None, with the reason, when the file cannot be opened for appending.
    static std::unique_ptr<LogFile> open(Options options, QString* whyNot = nullptr);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Called under the log's own lock.
    void append(const Log::Record& record);
    // A sink for Log::setSink; the file must outlive its use.
    Log::Sink sink();

    // Whether the record reports a failure: it carries level=error, or, when it states no level, its
    // event names one ("...failed", "...error").
    static bool isFailure(const Log::Record& record);
    // The environment switch that prints every record on the terminal too.
    static bool echoRequested();

private:
    explicit LogFile(Options options);
    bool reopen(QString* whyNot);
    void rotate();

    Options options_;
    std::FILE* file_ = nullptr;
    qint64 size_ = 0;
};

} // namespace pictokey
