#include "Foundation/Log.h"

#include "Foundation/Bundle.h"

#include <QMutex>
#include <cstdio>

namespace pictokey {

namespace {

QMutex& sinkMutex()
{
    static QMutex mutex;
    return mutex;
}

Log::Sink& currentSink()
{
    static Log::Sink sink = [](const Log::Record& record) {
        const QByteArray line = (record.subsystem + u' ' + record.category + u' ' + record.message).toUtf8();
        std::fprintf(stderr, "%s\n", line.constData());
    };
    return sink;
}

QString quoted(const QString& value)
{
    bool plain = !value.isEmpty();
    for (QChar c : value) {
        if (c.isSpace() || c == u'"' || c == u'=' || c == u'\\') {
            plain = false;
            break;
        }
    }
    if (plain)
        return value;
    QString out = QStringLiteral("\"");
    for (QChar c : value) {
        if (c == u'"' || c == u'\\')
            out += u'\\';
        if (c == u'\n') {
            out += QStringLiteral("\\n");
            continue;
        }
        out += c;
    }
    out += u'"';
    return out;
}

} // namespace

Log::Log(QString category) : category_(std::move(category)) { }

void Log::write(const QString& event, std::initializer_list<Field> fields) const
{
    write(event, QList<Field>(fields));
}

void Log::write(const QString& event, const QList<Field>& fields) const
{
    static const QString subsystem = Bundle::main().bundleIdentifier();
    const Record record{subsystem, category_, format(event, fields)};
    QMutexLocker lock(&sinkMutex());
    currentSink()(record);
}

QString Log::format(const QString& event, const QList<Field>& fields)
{
    QString line = QStringLiteral("event=") + quoted(event);
    for (const Field& field : fields)
        line += u' ' + field.first + u'=' + quoted(field.second);
    return line;
}

Log::Sink Log::setSink(Sink sink)
{
    QMutexLocker lock(&sinkMutex());
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

struct CapturingLogSink::State {
    QMutex mutex;
    QList<Log::Record> records;
};

CapturingLogSink::CapturingLogSink() : state_(std::make_shared<State>())
{
    auto state = state_;
    previous_ = Log::setSink([state](const Log::Record& record) {
        QMutexLocker lock(&state->mutex);
        state->records.append(record);
    });
}

CapturingLogSink::~CapturingLogSink()
{
    Log::setSink(std::move(previous_));
}

QList<Log::Record> CapturingLogSink::records() const
{
    // Deep copies made under the lock: a shallow copy would share its texts with the writers' list, read on
    // another thread.
    const auto detached = [](const QString& text) { return QString(text.constData(), text.size()); };
    QMutexLocker lock(&state_->mutex);
    QList<Log::Record> copy;
    copy.reserve(state_->records.size());
    for (const Log::Record& record : std::as_const(state_->records))
        copy.append({detached(record.subsystem), detached(record.category), detached(record.message)});
    return copy;
}

QStringList CapturingLogSink::lines() const
{
    QStringList out;
    for (const auto& record : records())
        out << record.category + u' ' + record.message;
    return out;
}

} // namespace pictokey
