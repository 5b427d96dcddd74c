#include "Foundation/LogFile.h"

#include "Foundation/Files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey {

LogFile::LogFile(Options options) : options_(std::move(options)) { }

LogFile::~LogFile()
{
    if (file_)
        std::fclose(file_);
}

std::unique_ptr<LogFile> LogFile::open(Options options, QString* whyNot)
{
    std::unique_ptr<LogFile> log(new LogFile(std::move(options)));
    if (!Files::ensureDirectory(QFileInfo(log->options_.path).absolutePath(), whyNot))
        return nullptr;
    if (!log->reopen(whyNot))
        return nullptr;
    return log;
}

bool LogFile::reopen(QString* whyNot)
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    // Only the user reads it: it tells what the program did, if not what was typed.
    const QByteArray path = QFile::encodeName(options_.path);
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || !(file_ = ::fdopen(fd, "a"))) {
        if (whyNot)
            *whyNot = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    size_ = QFileInfo(options_.path).size();
    return true;
}

void LogFile::rotate()
{
    const QString previous = options_.path + u".1"_s;
    QFile::remove(previous);
    QFile::rename(options_.path, previous);
    reopen(nullptr);
}

void LogFile::append(const Log::Record& record)
{
    const QByteArray line = (record.subsystem + u' ' + record.category + u' ' + record.message).toUtf8() + '\n';
    if (options_.echoEverything || isFailure(record)) {
        std::fwrite(line.constData(), 1, size_t(line.size()), options_.terminal);
        std::fflush(options_.terminal);
    }
    if (!file_)
        return;
    if (size_ + line.size() > options_.maxBytes && size_ > 0)
        rotate();
    if (!file_)
        return;
    std::fwrite(line.constData(), 1, size_t(line.size()), file_);
    // Line by line: a crash or a kill leaves every line written before it.
    std::fflush(file_);
    size_ += line.size();
}

Log::Sink LogFile::sink()
{
    return [this](const Log::Record& record) { append(record); };
}

bool LogFile::isFailure(const Log::Record& record)
{
    const QString message = record.message + u' ';
    // A record that states its level is taken at its word.
    if (message.contains(u" level="_s))
        return message.contains(u" level=error "_s);
    const QString event = message.left(message.indexOf(u' '));
    return event.contains(u"fail"_s, Qt::CaseInsensitive) || event.contains(u"error"_s, Qt::CaseInsensitive);
}

bool LogFile::echoRequested()
{
    const QByteArray value = qgetenv("PICTOKEY_VERBOSE");
    return !value.isEmpty() && value != "0";
}

} // namespace pictokey
