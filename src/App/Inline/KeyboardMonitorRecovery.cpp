#include "App/Inline/KeyboardMonitorRecovery.h"

#include "Data/KeyboardDiagnosticsLocation.h"
#include "Foundation/Bundle.h"
#include "Foundation/EnumText.h"
#include "Foundation/Files.h"
#include "Foundation/Iso8601.h"
#include "Foundation/Log.h"
#include "Foundation/SerialQueue.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace pictokey {

// FailureReason

QString toString(KeyboardMonitorFailureReason reason)
{
    switch (reason) {
    case KeyboardMonitorFailureReason::Timeout: return u"timeout"_s;
    case KeyboardMonitorFailureReason::UserInput: return u"userInput"_s;
    case KeyboardMonitorFailureReason::CreateFailed: return u"createFailed"_s;
    case KeyboardMonitorFailureReason::StartupTimedOut: return u"startupTimedOut"_s;
    case KeyboardMonitorFailureReason::Disabled: return u"disabled"_s;
    case KeyboardMonitorFailureReason::Invalidated: return u"invalidated"_s;
    case KeyboardMonitorFailureReason::WorkerExited: return u"workerExited"_s;
    }
    return {};
}

std::optional<KeyboardMonitorFailureReason> keyboardMonitorFailureReasonFromString(const QString& text)
{
    return enumFromString(allKeyboardMonitorFailureReasons, text);
}

bool risksKeyboard(KeyboardMonitorFailureReason reason)
{
    return reason == KeyboardMonitorFailureReason::Timeout || reason == KeyboardMonitorFailureReason::UserInput;
}

// RecoveryBudget

double KeyboardMonitorRecoveryBudget::delayFor(int consecutiveFailures)
{
    const int n = std::clamp(consecutiveFailures, 1, 7);
    return std::min(baseDelay * std::pow(2.0, n - 1), maximumDelay);
}

void KeyboardMonitorRecoveryBudget::recordFailure(double at, KeyboardMonitorFailureReason reason)
{
    failures.removeIf([at](double f) { return !(at - f < window); });
    failures.append(at);
    if (consecutiveFailures < std::numeric_limits<int>::max())
        ++consecutiveFailures;
    nextAttemptAt = at + delayFor(consecutiveFailures);
    if (risksKeyboard(reason))
        classifyUnsafeFailure(at, at);
}

void KeyboardMonitorRecoveryBudget::classifyUnsafeFailure(double recordedAt, double observedAt)
{
    unsafeFailures.removeIf([observedAt](double u) { return !(observedAt - u < window); });
    if (observedAt - recordedAt >= window)
        return; // too old to count
    unsafeFailures.append(recordedAt);
    if (unsafeFailures.size() >= unsafeLimit) {
        listenOnlyUntil = std::max(listenOnlyUntil, observedAt + listenOnlyPeriod);
        requiresStableListenOnly = true;
    }
}

// Diagnostics entries

namespace {

const Log& diagnosticsLog()
{
    static const Log log(u"keyboard-monitor"_s);
    return log;
}

QString describe(const std::optional<bool>& value)
{
    if (!value)
        return u"nil"_s;
    return *value ? u"true"_s : u"false"_s;
}

QString describe(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// An optional Boolean member: absent (or null) is unknown; any other type is malformed.
bool readOptionalBool(const JsonValue& object, const char* key, std::optional<bool>& out)
{
    const JsonValue* member = Json::member(object, key);
    if (!member) {
        out.reset();
        return true;
    }
    if (!member->is_boolean())
        return false;
    out = member->get<bool>();
    return true;
}

} // namespace

JsonValue KeyboardMonitorDiagnostics::Entry::toJson() const
{
    JsonValue object = JsonValue::object();
    object["timestamp"] = Json::fromString(Iso8601::format(timestamp));
    object["uptime"] = uptime;
    object["pid"] = pid;
    object["generation"] = generation;
    object["event"] = Json::fromString(event);
    object["mode"] = Json::fromString(mode);
    object["active"] = active;
    object["tapValid"] = tapValid;
    object["tapEnabled"] = tapEnabled;
    object["suspended"] = suspended;
    object["secureInput"] = secureInput;
    if (listenPreflight)
        object["listenPreflight"] = *listenPreflight;
    if (controlPreflight)
        object["controlPreflight"] = *controlPreflight;
    object["retryAfterSeconds"] = retryAfterSeconds;
    object["consecutiveFailures"] = consecutiveFailures;
    return object;
}

std::optional<KeyboardMonitorDiagnostics::Entry> KeyboardMonitorDiagnostics::Entry::fromJson(const JsonValue& object)
{
    if (!object.is_object())
        return std::nullopt;
    const auto timestampText = Json::string(object, "timestamp");
    const auto timestamp = timestampText ? Iso8601::parse(*timestampText, false) : std::nullopt;
    const auto uptime = Json::number(object, "uptime");
    const auto pid = Json::integer(object, "pid");
    const auto generation = Json::integer(object, "generation");
    const auto event = Json::string(object, "event");
    const auto mode = Json::string(object, "mode");
    const auto active = Json::boolean(object, "active");
    const auto tapValid = Json::boolean(object, "tapValid");
    const auto tapEnabled = Json::boolean(object, "tapEnabled");
    const auto suspended = Json::boolean(object, "suspended");
    const auto secureInput = Json::boolean(object, "secureInput");
    const auto retry = Json::number(object, "retryAfterSeconds");
    const auto failures = Json::integer(object, "consecutiveFailures");
    if (!timestamp || !uptime || !pid || !generation || !event || !mode || !active || !tapValid || !tapEnabled
        || !suspended || !secureInput || !retry || !failures)
        return std::nullopt;
    if (*pid < std::numeric_limits<int32_t>::min() || *pid > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    Entry entry;
    if (!readOptionalBool(object, "listenPreflight", entry.listenPreflight)
        || !readOptionalBool(object, "controlPreflight", entry.controlPreflight))
        return std::nullopt;
    entry.timestamp = timestamp->toUTC();
    entry.uptime = *uptime;
    entry.pid = static_cast<int32_t>(*pid);
    entry.generation = *generation;
    entry.event = *event;
    entry.mode = *mode;
    entry.active = *active;
    entry.tapValid = *tapValid;
    entry.tapEnabled = *tapEnabled;
    entry.suspended = *suspended;
    entry.secureInput = *secureInput;
    entry.retryAfterSeconds = *retry;
    entry.consecutiveFailures = *failures;
    return entry;
}

QByteArray KeyboardMonitorDiagnostics::encode(const QList<Entry>& entries)
{
    JsonValue array = JsonValue::array();
    for (const Entry& entry : entries)
        array.push_back(entry.toJson());
    return Json::pretty(array);
}

std::optional<QList<KeyboardMonitorDiagnostics::Entry>> KeyboardMonitorDiagnostics::decode(const QByteArray& data)
{
    const auto parsed = Json::parse(data);
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    QList<Entry> entries;
    for (const JsonValue& element : *parsed) {
        auto entry = Entry::fromJson(element);
        if (!entry)
            return std::nullopt; // one bad entry spoils the file
        entries.append(std::move(*entry));
    }
    return entries;
}

// The file

QString KeyboardMonitorDiagnostics::folderName(const std::optional<QString>& bundleIdentifier)
{
    return KeyboardDiagnosticsLocation::folderName(bundleIdentifier);
}

QString KeyboardMonitorDiagnostics::fileURL(const std::optional<QString>& bundleIdentifier)
{
    return KeyboardDiagnosticsLocation::fileURL(bundleIdentifier);
}

QString KeyboardMonitorDiagnostics::fileURL()
{
    return fileURL(Bundle::main().infoString(u"CFBundleIdentifier"_s));
}

// The object

struct KeyboardMonitorDiagnostics::State {
    QList<Entry> entries; // touched on the queue only
};

KeyboardMonitorDiagnostics::KeyboardMonitorDiagnostics(bool persist, const std::optional<QString>& fileOverride)
    : persist_(persist), path_(fileOverride.value_or(persist ? fileURL() : QString())),
      state_(std::make_shared<State>()), queue_(std::make_unique<SerialQueue>(u"Pictokey.keyboard-diagnostics"_s))
{
    if (!persist_)
        return;
    queue_->async([state = state_, path = path_] {
        // Bounded: a FIFO, a link or a huge file there is unreadable, and the next record replaces it.
        const Files::BoundedRead read = Files::readBounded(path, maximumFileSize);
        if (!read.data)
            return;
        auto entries = decode(*read.data);
        if (!entries)
            return;
        if (entries->size() > maximumEntries)
            entries->remove(0, entries->size() - maximumEntries);
        state->entries = std::move(*entries);
    });
}

KeyboardMonitorDiagnostics::~KeyboardMonitorDiagnostics() = default;

void KeyboardMonitorDiagnostics::record(const Entry& entry)
{
    if (!persist_)
        return;
    queue_->async([state = state_, path = path_, entry] {
        diagnosticsLog().write(entry.event,
                               {{u"level"_s, u"info"_s},
                                {u"generation"_s, QString::number(entry.generation)},
                                {u"mode"_s, entry.mode},
                                {u"active"_s, describe(entry.active)},
                                {u"tap_valid"_s, describe(entry.tapValid)},
                                {u"tap_enabled"_s, describe(entry.tapEnabled)},
                                {u"listen_preflight"_s, describe(entry.listenPreflight)},
                                {u"control_preflight"_s, describe(entry.controlPreflight)},
                                {u"retry_seconds"_s, QString::number(entry.retryAfterSeconds, 'f', 6)}});
        state->entries.append(entry);
        if (state->entries.size() > maximumEntries)
            state->entries.remove(0, state->entries.size() - maximumEntries);
        QString error;
        const bool written = Files::ensureDirectory(QFileInfo(path).absolutePath(), &error)
            && Files::writeAtomically(path, encode(state->entries), std::nullopt, &error);
        if (!written) {
            diagnosticsLog().write(u"lifecycle-diagnostic-write-failed"_s,
                                   {{u"level"_s, u"error"_s}, {u"error"_s, error}});
        }
    });
}

QList<KeyboardMonitorDiagnostics::Entry> KeyboardMonitorDiagnostics::entries() const
{
    // Deep copies made on the queue: a shallow copy would share its texts with the queue's list.
    QList<Entry> copy;
    queue_->sync([&] {
        copy.reserve(state_->entries.size());
        for (Entry entry : std::as_const(state_->entries)) {
            entry.event = QString(entry.event.constData(), entry.event.size());
            entry.mode = QString(entry.mode.constData(), entry.mode.size());
            copy.append(std::move(entry));
        }
    });
    return copy;
}

void KeyboardMonitorDiagnostics::waitUntilIdle() const
{
    queue_->sync([] {});
}

} // namespace pictokey
