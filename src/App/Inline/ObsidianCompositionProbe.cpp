#include "App/Inline/ObsidianCompositionProbe.h"

#include "Foundation/Clock.h"
#include "Foundation/Json.h"
#include "Foundation/Uuid.h"
#include "Platform/Processes.h"

#include <QStringDecoder>
#include <limits>

namespace pictokey {

namespace {

// A member that is absent or null counts as missing; one of another type fails the decode.
template <typename T> bool optionalMember(const JsonValue& object, const char* key, std::optional<T>& out)
{
    const JsonValue* member = Json::member(object, key);
    if (!member)
        return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!member->is_boolean())
            return false;
    } else {
        if (!member->is_number())
            return false;
    }
    out = member->get<T>();
    return true;
}

} // namespace

// Result

std::optional<ObsidianCompositionProbe::Result> ObsidianCompositionProbe::Result::decode(const QByteArray& json)
{
    const auto value = Json::parse(json);
    if (!value || !value->is_object())
        return std::nullopt;
    const JsonValue* valid = Json::member(*value, "valid");
    if (!valid || !valid->is_boolean())
        return std::nullopt;
    Result result;
    result.valid = valid->get<bool>();
    if (!optionalMember(*value, "composing", result.composing)
        || !optionalMember(*value, "compositionStarted", result.compositionStarted)
        || !optionalMember(*value, "sampledAt", result.sampledAt))
        return std::nullopt;
    return result;
}

// Sample and cache

std::optional<ObsidianCompositionProbe::Sample> ObsidianCompositionProbe::Sample::promoted(int64_t revision,
                                                                                           double now) const
{
    if (key.revision == std::numeric_limits<int64_t>::max() || revision != key.revision + 1)
        return std::nullopt;
    if (!result.isComplete() || !result.isFresh(now))
        return std::nullopt;
    if (*result.composing || *result.compositionStarted) // a composition is never carried over
        return std::nullopt;
    Sample next = *this;
    next.key.revision = revision;
    return next;
}

bool ObsidianCompositionProbe::Cache::accept(const Sample& candidate, const std::optional<Key>& current)
{
    if (!current || *current != candidate.key)
        return false;
    sample = candidate;
    return true;
}

void ObsidianCompositionProbe::Cache::promote(const Key& key, int64_t revision, double now)
{
    if (sample && sample->key == key)
        sample = sample->promoted(revision, now);
}

// Probe

std::optional<QString>
ObsidianCompositionProbe::locateExecutable(const QStringList& searchPath, const QString& home,
                                           const std::function<bool(const QString&)>& isExecutable)
{
    static const QString flatpakLauncher = QStringLiteral("/flatpak/exports/bin/md.obsidian.Obsidian");
    QStringList candidates;
    for (const QString& folder : searchPath) {
        // An empty entry means the working folder: never a place to run a program from.
        if (folder.startsWith(u'/'))
            candidates.append(folder + QStringLiteral("/obsidian"));
    }
    candidates.append({QStringLiteral("/opt/Obsidian/obsidian"), QStringLiteral("/opt/obsidian/obsidian")});
    if (home.startsWith(u'/'))
        candidates.append(home + QStringLiteral("/.local/share") + flatpakLauncher);
    candidates.append(QStringLiteral("/var/lib") + flatpakLauncher);
    for (const QString& candidate : candidates) {
        if (isExecutable(candidate))
            return candidate;
    }
    return std::nullopt;
}

ObsidianCompositionProbe::ObsidianCompositionProbe(Processes& processes, MainQueue& queue,
                                                   std::optional<QString> executable)
    : processes_(processes), queue_(queue), executable_(std::move(executable))
{ }

ObsidianCompositionProbe::~ObsidianCompositionProbe()
{
    if (watchdog_)
        watchdog_->invalidate();
}

double ObsidianCompositionProbe::now() const
{
    return queue_.clock().wallSeconds();
}

std::optional<ObsidianCompositionProbe::State> ObsidianCompositionProbe::state(const Key& key) const
{
    if (!cache.sample || cache.sample->key != key)
        return std::nullopt;
    const Result& r = cache.sample->result;
    if (!r.isComplete() || !r.isFresh(now()))
        return std::nullopt;
    return *r.composing || *r.compositionStarted ? State::Composing : State::Clear;
}

std::optional<double> ObsidianCompositionProbe::age(const Key& key) const
{
    if (!state(key))
        return std::nullopt;
    return now() - *cache.sample->result.sampledAt;
}

QString ObsidianCompositionProbe::script(const QString& encodedQuery)
{
    const QStringList lines{
        QStringLiteral("(()=>{const e=app.workspace.activeEditor?.editor,cm=e?.cm;"),
        QStringLiteral("if(!document.hasFocus()||!e||!cm||cm.hasFocus!==true||e.getSelection()!==\"\"||"),
        QStringLiteral("typeof cm.composing!==\"boolean\"||typeof cm.compositionStarted!==\"boolean\")"),
        QStringLiteral("return JSON.stringify({valid:false});"),
        QStringLiteral("const c=e.getCursor(),p=e.getLine(c.line).slice(0,c.ch),m=p.match(/:([^:\\s]{0,32})$/u);"),
        QStringLiteral("return JSON.stringify({valid:!!m&&m[1]===") + encodedQuery
            + QStringLiteral(",composing:cm.composing,"),
        QStringLiteral("compositionStarted:cm.compositionStarted,sampledAt:Date.now()/1000});})()"),
    };
    return lines.join(QLatin1Char('\n'));
}

std::optional<ObsidianCompositionProbe::Result> ObsidianCompositionProbe::parseReply(const ProcessExit& exit)
{
    if (!exit.succeeded())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(exit.standardOutput.left(maximumOutput));
    if (decoder.hasError())
        return std::nullopt;
    static const QString prefix = QStringLiteral("=> ");
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(prefix))
            return Result::decode(line.mid(prefix.size()).toUtf8());
    }
    return std::nullopt;
}

void ObsidianCompositionProbe::request(const Key& key, std::function<std::optional<Key>()> currentKey,
                                       std::function<void()> completion)
{
    if (inFlight_)
        return;
    const double started = now();
    if (lastRequestAt_ && started - *lastRequestAt_ < requestSpacing)
        return;
    if (!executable_ || !processes_.isExecutableFile(*executable_))
        return;
    QString encodedQuery;
    try {
        encodedQuery = QString::fromUtf8(Json::compact(Json::fromString(key.query)));
    } catch (const std::exception&) {
        return;
    }
    const QString requestID = Uuid::make();
    inFlight_ = requestID;
    lastRequestAt_ = started;

    // The arguments go to the program as a list: the query never meets a shell.
    const QStringList arguments{QStringLiteral("eval"), QStringLiteral("code=") + script(encodedQuery)};
    std::weak_ptr<int> alive = alive_;
    auto handle = processes_.launch(*executable_, arguments,
                                    [this, alive, requestID, key, currentKey = std::move(currentKey),
                                     completion = std::move(completion)](const ProcessExit& exit) {
                                        if (alive.expired())
                                            return;
                                        finish(requestID, key, parseReply(exit), currentKey, completion);
                                    });
    if (!handle) {
        inFlight_.reset();
        return;
    }
    if (watchdog_)
        watchdog_->invalidate();
    watchdog_ = queue_.postAfter(watchdogDelay, [handle]() {
        if (handle->isRunning())
            handle->terminate();
    });
}

void ObsidianCompositionProbe::finish(const QString& requestID, const Key& key, const std::optional<Result>& result,
                                      const std::function<std::optional<Key>()>& currentKey,
                                      const std::function<void()>& completion)
{
    if (inFlight_ != requestID) // a stale reply
        return;
    inFlight_.reset();
    if (!result)
        return;
    const Sample sample{key, *result};
    if (cache.accept(sample, currentKey ? currentKey() : std::nullopt) && completion)
        completion();
}

} // namespace pictokey
