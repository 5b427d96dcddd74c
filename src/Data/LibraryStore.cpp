#include "Data/LibraryStore.h"

#include "Data/StoredDocument.h"

#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/HashCombine.h"
#include "Foundation/Json.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Log.h"
#include "Platform/Platform.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const Log& libraryLog()
{
    static const Log log(u"library"_s);
    return log;
}

// --- Decoding, as strict as the stored format: any mismatch makes the document unreadable ---

struct DecodeError { };

const JsonValue& requiredMember(const JsonValue& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw DecodeError{};
    return *it;
}

QString decodeString(const JsonValue& value)
{
    if (!value.is_string())
        throw DecodeError{};
    return Json::toQString(value);
}

int64_t decodeInteger(const JsonValue& value)
{
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw DecodeError{};
        return static_cast<int64_t>(u);
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_float()) {
        // A whole number written with a fraction part still is that integer.
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18)
            return static_cast<int64_t>(d);
    }
    throw DecodeError{};
}

double decodeDate(const JsonValue& value)
{
    if (!value.is_number())
        throw DecodeError{};
    return value.get<double>();
}

QList<QString> decodeStringList(const JsonValue& value)
{
    if (!value.is_array())
        throw DecodeError{};
    QList<QString> result;
    result.reserve(static_cast<qsizetype>(value.size()));
    for (const JsonValue& element : value)
        result.append(decodeString(element));
    return result;
}

QMap<QString, QList<QString>> decodeKeywordMap(const JsonValue& value)
{
    if (!value.is_object())
        throw DecodeError{};
    QMap<QString, QList<QString>> result;
    for (const auto& [key, list] : value.items())
        result.insert(QString::fromStdString(key), decodeStringList(list));
    return result;
}

ItemUsage decodeUsage(const JsonValue& value)
{
    if (!value.is_object())
        throw DecodeError{};
    ItemUsage usage;
    usage.insertions = decodeInteger(requiredMember(value, "insertions"));
    usage.copies = decodeInteger(requiredMember(value, "copies"));
    if (const JsonValue* lastUsed = Json::member(value, "lastUsed")) {
        // A moment no date can hold (1e300 seconds) is no last use at all.
        const double seconds = decodeDate(*lastUsed);
        if (dateFromReferenceSeconds(seconds).isValid())
            usage.lastUsed = seconds;
    }
    return usage;
}

LocalGIF decodeGIF(const JsonValue& value)
{
    if (!value.is_object())
        throw DecodeError{};
    return LocalGIF{decodeString(requiredMember(value, "id")), decodeString(requiredMember(value, "title")),
                    decodeString(requiredMember(value, "fileName"))};
}

CustomExpression decodeExpression(const JsonValue& value)
{
    if (!value.is_object())
        throw DecodeError{};
    CustomExpression expression;
    expression.id = decodeString(requiredMember(value, "id"));
    expression.title = decodeString(requiredMember(value, "title"));
    expression.value = decodeString(requiredMember(value, "value"));
    const auto kind = kindFromString(decodeString(requiredMember(value, "kind")));
    if (!kind)
        throw DecodeError{};
    expression.kind = *kind;
    return expression;
}

EmojiCombo decodeCombo(const JsonValue& value)
{
    if (!value.is_object())
        throw DecodeError{};
    return EmojiCombo{decodeString(requiredMember(value, "id")), decodeString(requiredMember(value, "title")),
                      decodeString(requiredMember(value, "value"))};
}

template <typename T, typename Decode> QList<T> decodeList(const JsonValue& value, Decode decode)
{
    if (!value.is_array())
        throw DecodeError{};
    QList<T> result;
    result.reserve(static_cast<qsizetype>(value.size()));
    for (const JsonValue& element : value)
        result.append(decode(element));
    return result;
}

std::optional<LibraryStore::State> decodeState(const QByteArray& bytes)
{
    const auto json = Json::parse(bytes);
    if (!json || !json->is_object())
        return std::nullopt;
    try {
        LibraryStore::State state;
        if (const JsonValue* v = Json::member(*json, "aliases"))
            state.aliases = decodeKeywordMap(*v);
        if (const JsonValue* v = Json::member(*json, "removedDefaultKeywords"))
            state.removedDefaultKeywords = decodeKeywordMap(*v);
        if (const JsonValue* v = Json::member(*json, "usage")) {
            if (!v->is_object())
                throw DecodeError{};
            for (const auto& [key, entry] : v->items())
                state.usage.insert(QString::fromStdString(key), decodeUsage(entry));
        }
        if (const JsonValue* v = Json::member(*json, "gifs"))
            state.gifs = decodeList<LocalGIF>(*v, decodeGIF);
        if (const JsonValue* v = Json::member(*json, "expressions"))
            state.expressions = decodeList<CustomExpression>(*v, decodeExpression);
        return state;
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

std::optional<QList<EmojiCombo>> decodeCombos(const QByteArray& bytes)
{
    const auto json = Json::parse(bytes);
    if (!json)
        return std::nullopt;
    try {
        return decodeList<EmojiCombo>(*json, decodeCombo);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

// --- Encoding ------------------------------------------------------------------------------

std::string key(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

JsonValue encodeStringList(const QList<QString>& list)
{
    JsonValue array = JsonValue::array();
    for (const QString& text : list)
        array.push_back(Json::fromString(text));
    return array;
}

JsonValue encodeKeywordMap(const QMap<QString, QList<QString>>& map)
{
    JsonValue object = JsonValue::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object[key(it.key())] = encodeStringList(it.value());
    return object;
}

JsonValue encodeState(const LibraryStore::State& state)
{
    JsonValue usage = JsonValue::object();
    for (auto it = state.usage.cbegin(); it != state.usage.cend(); ++it) {
        JsonValue entry = {{"insertions", it->insertions}, {"copies", it->copies}};
        if (it->lastUsed)
            entry["lastUsed"] = *it->lastUsed;
        usage[key(it.key())] = std::move(entry);
    }
    JsonValue gifs = JsonValue::array();
    for (const LocalGIF& gif : state.gifs)
        gifs.push_back({{"id", Json::fromString(gif.id)},
                        {"title", Json::fromString(gif.title)},
                        {"fileName", Json::fromString(gif.fileName)}});
    JsonValue expressions = JsonValue::array();
    for (const CustomExpression& expression : state.expressions)
        expressions.push_back({{"id", Json::fromString(expression.id)},
                               {"title", Json::fromString(expression.title)},
                               {"value", Json::fromString(expression.value)},
                               {"kind", Json::fromString(toString(expression.kind))}});
    return JsonValue{{"aliases", encodeKeywordMap(state.aliases)},
                     {"removedDefaultKeywords", encodeKeywordMap(state.removedDefaultKeywords)},
                     {"usage", std::move(usage)},
                     {"gifs", std::move(gifs)},
                     {"expressions", std::move(expressions)}};
}

JsonValue encodeCombos(const QList<EmojiCombo>& combos)
{
    JsonValue array = JsonValue::array();
    for (const EmojiCombo& combo : combos)
        array.push_back({{"id", Json::fromString(combo.id)},
                         {"title", Json::fromString(combo.title)},
                         {"value", Json::fromString(combo.value)}});
    return array;
}

} // namespace

// --- Records -------------------------------------------------------------------------------

QDateTime dateFromReferenceSeconds(double seconds)
{
    // Milliseconds since 1970 must fit the 64-bit count a date is made of (some 292 million
    // years either way); beyond that, or for a value that is no number, there is no date.
    constexpr double limit = 9.2e18;
    const double millis = (seconds + referenceDateUnixSeconds) * 1000.0;
    if (!std::isfinite(millis) || millis <= -limit || millis >= limit)
        return {};
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(std::llround(millis), Qt::UTC);
    return date.isValid() ? date : QDateTime();
}

double referenceSecondsFromDate(const QDateTime& date)
{
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 - referenceDateUnixSeconds;
}

std::optional<QDateTime> ItemUsage::lastUsedDate() const
{
    if (!lastUsed)
        return std::nullopt;
    const QDateTime date = dateFromReferenceSeconds(*lastUsed);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

EmojiItem EmojiCombo::item() const
{
    EmojiItem item;
    item.id = id;
    item.value = value;
    item.title = title;
    item.kind = EmojiItem::Kind::Emoji;
    item.category = u"Emoji 暗號"_s;
    item.keywords = {title};
    item.isVariant = false;
    return item;
}

size_t qHash(const LocalGIF& gif, size_t seed) noexcept
{
    seed = hashCombine(seed, ::qHash(gif.id));
    seed = hashCombine(seed, ::qHash(gif.title));
    return hashCombine(seed, ::qHash(gif.fileName));
}

size_t qHash(const CustomExpression& expression, size_t seed) noexcept
{
    seed = hashCombine(seed, ::qHash(expression.id));
    seed = hashCombine(seed, ::qHash(expression.title));
    seed = hashCombine(seed, ::qHash(expression.value));
    return hashCombine(seed, ::qHash(toString(expression.kind)));
}

size_t qHash(const EmojiCombo& combo, size_t seed) noexcept
{
    seed = hashCombine(seed, ::qHash(combo.id));
    seed = hashCombine(seed, ::qHash(combo.title));
    return hashCombine(seed, ::qHash(combo.value));
}

ExpressionValidationError::ExpressionValidationError(const QString& text)
    : std::runtime_error(text.toStdString()), message(text)
{ }

// --- The store -----------------------------------------------------------------------------

LibraryStore::LibraryStore(KeyValueStore& defaults, QObject* parent) : LibraryStore(defaults, Environment(), parent) { }

LibraryStore::LibraryStore(KeyValueStore& defaults, Environment environment, QObject* parent)
    : QObject(parent), defaults_(defaults), environment_(std::move(environment)), keeper_(defaults, libraryLog())
{
    mediaFolder_ = environment_.mediaFolder.value_or(QString());
    if (mediaFolder_.isEmpty())
        mediaFolder_ = mediaDirectory();
    load();
    // Another copy of the program (a library-only window, a second display) writes the same defaults.
    changeObserver_ = defaults_.addChangeObserver([this] { adoptStoredDocuments(); });
}

LibraryStore::~LibraryStore()
{
    defaults_.removeChangeObserver(changeObserver_);
}

LibraryStore& LibraryStore::shared()
{
    static LibraryStore* store = new LibraryStore(KeyValueStore::shared());
    return *store;
}

LibraryStore::Change::Change(LibraryStore& store) : transaction_(store.defaults_)
{
    store.adoptStoredDocuments();
}

void LibraryStore::load()
{
    keywordRevision_ = 0;
    // Nothing is written while loading: an unreadable document is set aside only when a save
    // is about to replace it.
    seenCombos_ = defaults_.rawValue(comboKey);
    takeCombos(seenCombos_);
    seenState_ = defaults_.rawValue(stateKey);
    takeState(seenState_);
}

bool LibraryStore::takeCombos(const std::optional<QByteArray>& raw)
{
    return takeDocument(comboKey, raw, decodeCombos, savedCombos_);
}

bool LibraryStore::takeState(const std::optional<QByteArray>& raw)
{
    return takeDocument(stateKey, raw, decodeState, state_);
}

template <typename Value, typename Decode>
bool LibraryStore::takeDocument(const QString& key, const std::optional<QByteArray>& raw, Decode decode, Value& held)
{
    Value document;
    keeper_.noteReadable(key);
    if (raw) {
        // A value of another type reads as no data and is unreadable too. What this store holds
        // stays then: after another copy stored something unreadable it is the only copy left.
        const auto bytes = defaults_.data(key);
        auto decoded = bytes ? decode(*bytes) : std::nullopt;
        if (!decoded) {
            keeper_.noteUnreadable(key);
            return false;
        }
        document = std::move(*decoded);
    }
    if (document == held)
        return false;
    held = std::move(document);
    return true;
}

void LibraryStore::adoptStoredDocuments()
{
    const State before = state_;
    const QList<EmojiCombo> combosBefore = savedCombos_;
    bool stateTaken = false;
    bool combosTaken = false;
    if (auto raw = defaults_.rawValue(stateKey); raw != seenState_) {
        seenState_ = std::move(raw);
        stateTaken = takeState(seenState_);
    }
    if (auto raw = defaults_.rawValue(comboKey); raw != seenCombos_) {
        seenCombos_ = std::move(raw);
        combosTaken = takeCombos(seenCombos_);
    }
    if (!stateTaken && !combosTaken)
        return;
    libraryLog().write(
        u"reloaded"_s,
        {{u"library"_s, stateTaken ? u"true"_s : u"false"_s}, {u"combos"_s, combosTaken ? u"true"_s : u"false"_s}});
    if (stateTaken)
        emit stateChanged();
    if (combosTaken)
        emit savedCombosChanged();
    if (before.aliases != state_.aliases || before.removedDefaultKeywords != state_.removedDefaultKeywords
        || combosBefore != savedCombos_)
        announceKeywordChange();
}

void LibraryStore::writeDocument(Document document, const QByteArray& bytes)
{
    const QString& key = document == Document::Library ? stateKey : comboKey;
    const qsizetype sideKeys = keeper_.sideKeys().size();
    const bool unsavedChanged = keeper_.writeData(key, bytes, clock());
    (document == Document::Library ? seenState_ : seenCombos_) = defaults_.rawValue(key);
    if (unsavedChanged)
        emit unsavedKeysChanged();
    if (keeper_.sideKeys().size() != sideKeys)
        emit setAsideKeysChanged();
}

void LibraryStore::noteWrite(const QString& key, KeyValueStore::WriteStatus status)
{
    if (keeper_.record(key, status))
        emit unsavedKeysChanged();
}

QString LibraryStore::storageLocation() const
{
    return defaults_.location();
}

void LibraryStore::save()
{
    try {
        writeDocument(Document::Library, Json::compact(encodeState(state_)));
    } catch (const std::exception&) {
        // An encoding failure leaves the stored document as it was; the change stays in memory.
    }
}

void LibraryStore::saveCombos()
{
    try {
        writeDocument(Document::Combos, Json::compact(encodeCombos(savedCombos_)));
    } catch (const std::exception&) { }
}

void LibraryStore::libraryDidChange()
{
    save();
    emit stateChanged();
}

void LibraryStore::combosDidChange()
{
    saveCombos();
    emit savedCombosChanged();
}

void LibraryStore::announceKeywordChange()
{
    ++keywordRevision_;
    emit keywordsDidChange();
}

QList<EmojiItem> LibraryStore::customItems() const
{
    QList<EmojiItem> items;
    items.reserve(state_.expressions.size() + savedCombos_.size());
    for (const CustomExpression& expression : state_.expressions) {
        EmojiItem item;
        item.id = expression.id;
        item.value = expression.value;
        item.title = expression.title;
        item.kind = expression.kind;
        item.category = expression.kind == EmojiItem::Kind::ASCII ? u"ASCII"_s : u"顏文字"_s;
        item.isVariant = false;
        items.append(std::move(item));
    }
    for (const EmojiCombo& combo : savedCombos_)
        items.append(combo.item());
    return items;
}

Clock& LibraryStore::clock() const
{
    return environment_.clock ? *environment_.clock : Clock::system();
}

OpenPanel* LibraryStore::openPanel() const
{
    return Platform::facilityOr(environment_.openPanel, &Platform::Facilities::openPanel);
}

Pasteboard* LibraryStore::pasteboard() const
{
    return Platform::facilityOr(environment_.pasteboard, &Platform::Facilities::pasteboard);
}

} // namespace pictokey
