#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <initializer_list>
#include <utility>

namespace pictokey {

// One line of key=value pairs per message, with subsystem and category.
// Never log what a person typed: counts, lengths, codes and flags only.
class Log {
public:
    using Field = std::pair<QString, QString>;
    struct Record {
        QString subsystem;
        QString category;
        QString message; // the formatted key=value line
    };
    using Sink = std::function<void(const Record&)>;

    explicit Log(QString category);
    void write(const QString& event, std::initializer_list<Field> fields = {}) const;
    void write(const QString& event, const QList<Field>& fields) const;
    const QString& category() const { return category_; }

    // Formats "event=<event> key=value ..." (values with blanks or quotes are quoted).
    static QString format(const QString& event, const QList<Field>& fields);
    // Replaces the output (stderr by default); returns the previous sink.
    static Sink setSink(Sink sink);

private:
    QString category_;
};

// Captures every record while alive (tests).
class CapturingLogSink {
public:
    CapturingLogSink();
    ~CapturingLogSink();
    QList<Log::Record> records() const;
    QStringList lines() const; // "<category> <message>"

private:
    struct State;
    std::shared_ptr<State> state_;
    Log::Sink previous_;
};

} // namespace pictokey
