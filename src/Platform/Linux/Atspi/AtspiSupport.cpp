#include "Platform/Linux/Atspi/AtspiSupport_p.h"

#include "Platform/Linux/Atspi/AtspiBus_p.h"
#include "Platform/Linux/Atspi/AtspiMapping.h"

#include <QHash>
#include <QList>

#include <atomic>
#include <cmath>

#include <dbus/dbus.h>

namespace pictokey::atspi {

namespace {

constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* nullPath = "/org/a11y/atspi/null";
constexpr const char* registryName = "org.a11y.atspi.Registry";

std::atomic<uint64_t> calls{0};
int timeoutMs = 2000; // main thread only, like every call

// Every basic value of an answer in order, whatever structures and variants hold them.
struct Flat {
    QList<int64_t> ints;
    QList<double> doubles;
    QList<QByteArray> strings; // strings and object paths
    QList<bool> bools;
};

void flatten(DBusMessageIter* it, Flat& out, int depth = 0)
{
    if (depth > 8)
        return;
    do {
        switch (dbus_message_iter_get_arg_type(it)) {
        case DBUS_TYPE_INT32: {
            dbus_int32_t v = 0;
            dbus_message_iter_get_basic(it, &v);
            out.ints.append(v);
            break;
        }
        case DBUS_TYPE_UINT32: {
            dbus_uint32_t v = 0;
            dbus_message_iter_get_basic(it, &v);
            out.ints.append(v);
            break;
        }
        case DBUS_TYPE_INT16: {
            dbus_int16_t v = 0;
            dbus_message_iter_get_basic(it, &v);
            out.ints.append(v);
            break;
        }
        case DBUS_TYPE_DOUBLE: {
            double v = 0;
            dbus_message_iter_get_basic(it, &v);
            out.doubles.append(v);
            break;
        }
        case DBUS_TYPE_BOOLEAN: {
            dbus_bool_t v = FALSE;
            dbus_message_iter_get_basic(it, &v);
            out.bools.append(v != FALSE);
            break;
        }
        case DBUS_TYPE_STRING:
        case DBUS_TYPE_OBJECT_PATH: {
            const char* v = nullptr;
            dbus_message_iter_get_basic(it, &v);
            out.strings.append(QByteArray(v ? v : ""));
            break;
        }
        case DBUS_TYPE_VARIANT:
        case DBUS_TYPE_STRUCT:
        case DBUS_TYPE_ARRAY: {
            DBusMessageIter inner;
            dbus_message_iter_recurse(it, &inner);
            if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INVALID)
                flatten(&inner, out, depth + 1);
            break;
        }
        default: break;
        }
    } while (dbus_message_iter_next(it));
}

Flat flatten(DBusMessage* reply)
{
    Flat out;
    DBusMessageIter it;
    if (reply && dbus_message_iter_init(reply, &it))
        flatten(&it, out);
    return out;
}

template <class Args> void append(DBusMessage* message, const Args& args)
{
    DBusMessageIter it;
    dbus_message_iter_init_append(message, &it);
    for (const Arg& arg : args) {
        switch (arg.type) {
        case 'i': {
            const dbus_int32_t v = arg.int32;
            dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &v);
            break;
        }
        case 'u': {
            const dbus_uint32_t v = arg.uint32;
            dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &v);
            break;
        }
        default: {
            const char* v = arg.string.constData();
            dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &v);
            break;
        }
        }
    }
}

// Why a call for something learnt on the connection of that generation cannot go out now (empty: it can).
QString unreachable(uint64_t generation)
{
    Bus& bus = Bus::instance();
    QString why;
    if (!bus.connection(&why))
        return QStringLiteral("org.a11y.Bus.Unreachable ") + why;
    if (generation != bus.generation())
        return QStringLiteral("org.freedesktop.DBus.Error.UnknownObject learnt on an earlier bus");
    return QString();
}

// A call to a destination on the accessibility bus, for something learnt on this connection.
linuxdbus::MessagePtr send(uint64_t generation, const char* destination, const char* path, const char* iface,
                           const char* method, std::initializer_list<Arg> args, int ms, Error& error)
{
    error = Error(); // each call's own outcome
    Bus& bus = Bus::instance();
    if (const QString why = unreachable(generation); !why.isEmpty()) {
        error.set(why);
        return nullptr;
    }
    linuxdbus::MessagePtr message(dbus_message_new_method_call(destination, path, iface, method));
    if (!message) {
        error.set(QStringLiteral("no memory"));
        return nullptr;
    }
    append(message.get(), args);
    countCall();
    QString why;
    linuxdbus::MessagePtr reply = bus.call(message.get(), ms, &why);
    if (!reply)
        error.set(why);
    return reply;
}

linuxdbus::MessagePtr send(const Object* o, const char* iface, const char* method, std::initializer_list<Arg> args,
                           Error& error, int ms = -1)
{
    if (!o) {
        error = Error();
        error.set(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject no object"));
        return nullptr;
    }
    return send(o->generation, o->busName.constData(), o->path.constData(), iface, method, args,
                ms > 0 ? ms : timeoutMs, error);
}

linuxdbus::MessagePtr property(const Object* o, const char* iface, const char* name, Error& error)
{
    return send(o, DBUS_INTERFACE_PROPERTIES, "Get", {Arg::s(iface), Arg::s(name)}, error);
}

Flat answer(const linuxdbus::MessagePtr& reply, Error& error)
{
    Flat flat = flatten(reply.get());
    if (reply && flat.ints.isEmpty() && flat.strings.isEmpty() && flat.bools.isEmpty() && flat.doubles.isEmpty())
        error.set(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs empty answer"));
    return flat;
}

// What does not change for the life of an object: the interfaces it implements,
// its role and whether it is a window. Learnt once, for the connection in use.
struct ObjectFacts {
    std::optional<uint32_t> interfaces;
    std::optional<uint32_t> role;
    std::optional<bool> topLevel;
};
struct FactsCache {
    uint64_t generation = 0;
    QHash<QByteArray, ObjectFacts> facts; // by bus name and path
};

FactsCache& factsCache()
{
    static FactsCache cache;
    return cache;
}

// The facts of a current object (null for one from an earlier connection).
ObjectFacts* factsOf(const Object* object)
{
    FactsCache& cache = factsCache();
    const uint64_t now = Bus::instance().generation();
    if (!object || object->generation != now)
        return nullptr;
    if (cache.generation != now) {
        cache.facts.clear();
        cache.generation = now;
    }
    if (cache.facts.size() > 20000)
        cache.facts.clear(); // a long session's worth of objects: start over
    return &cache.facts[object->busName + '|' + object->path];
}

} // namespace

AccPtr makeObject(const QByteArray& busName, const QByteArray& path, uint64_t generation)
{
    if (busName.isEmpty() || path.isEmpty() || path == nullPath)
        return nullptr;
    return std::make_shared<const Object>(Object{busName, path, generation});
}

uint64_t callCount()
{
    return calls.load(std::memory_order_relaxed);
}

void countCall()
{
    calls.fetch_add(1, std::memory_order_relaxed);
}

AXError Error::code(AXError fallback) const
{
    return failed_ ? linuxax::errorForMessage(why_, fallback) : fallback;
}

QString busNameOf(const Object* object)
{
    return object ? QString::fromUtf8(object->busName) : QString();
}

QString pathOf(const Object* object)
{
    return object ? QString::fromUtf8(object->path) : QString();
}

bool isRootPath(const Object* object)
{
    return object && object->path == rootPath;
}

int currentTimeoutMs()
{
    return timeoutMs;
}

TimeoutScope::TimeoutScope(int ms, int restoreMs) : restore_(restoreMs)
{
    timeoutMs = ms;
}

TimeoutScope::~TimeoutScope()
{
    timeoutMs = restore_;
}

void setDefaultTimeout(int ms)
{
    timeoutMs = ms;
}

bool implements(const Object* object, Iface iface)
{
    ObjectFacts* facts = factsOf(object);
    if (!facts)
        return false;
    if (facts->interfaces)
        return *facts->interfaces & uint32_t(iface);
    Error error;
    const Flat names = answer(send(object, accessibleIface, "GetInterfaces", {}, error), error);
    if (error)
        return false;
    static const std::pair<const char*, Iface> known[] = {
        {textIface, Iface::Text},           {editableTextIface, Iface::EditableText},
        {componentIface, Iface::Component}, {actionIface, Iface::Action},
        {documentIface, Iface::Document},   {valueIface, Iface::Value},
        {hypertextIface, Iface::Hypertext},
    };
    uint32_t bits = 0;
    for (const QByteArray& name : names.strings) {
        for (const auto& [text, flag] : known) {
            if (name == text)
                bits |= uint32_t(flag);
        }
    }
    if ((facts = factsOf(object))) // the call may have been the last on its connection
        facts->interfaces = bits;
    return bits & uint32_t(iface);
}

std::optional<uint32_t> roleOf(const Object* object, Error& error)
{
    if (ObjectFacts* facts = factsOf(object); facts && facts->role)
        return facts->role;
    const uint32_t role = callUint(object, accessibleIface, "GetRole", error);
    if (error)
        return std::nullopt;
    if (ObjectFacts* facts = factsOf(object))
        facts->role = role;
    return role;
}

std::optional<bool> isTopLevel(const Object* object, Error& error)
{
    if (ObjectFacts* facts = factsOf(object); facts && facts->topLevel)
        return facts->topLevel;
    const AccPtr parent = objectProperty(object, accessibleIface, "Parent", error);
    if (error)
        return std::nullopt;
    const bool topLevel = parent && isRootPath(parent.get()) && !isRootPath(object);
    if (ObjectFacts* facts = factsOf(object))
        facts->topLevel = topLevel;
    return topLevel;
}

void forgetObjects(const QByteArray& busName)
{
    const QByteArray prefix = busName + '|';
    auto& facts = factsCache().facts;
    for (auto it = facts.begin(); it != facts.end();)
        it = it.key().startsWith(prefix) ? facts.erase(it) : std::next(it);
}

int32_t callInt(const Object* o, const char* iface, const char* method, Error& error, std::initializer_list<Arg> args)
{
    const Flat flat = answer(send(o, iface, method, args, error), error);
    return error || flat.ints.isEmpty() ? 0 : int32_t(flat.ints.first());
}

uint32_t callUint(const Object* o, const char* iface, const char* method, Error& error)
{
    const Flat flat = answer(send(o, iface, method, {}, error), error);
    return error || flat.ints.isEmpty() ? 0 : uint32_t(flat.ints.first());
}

bool callBool(const Object* o, const char* iface, const char* method, Error& error, std::initializer_list<Arg> args)
{
    const Flat flat = answer(send(o, iface, method, args, error), error);
    return !error && !flat.bools.isEmpty() && flat.bools.first();
}

QString callString(const Object* o, const char* iface, const char* method, Error& error,
                   std::initializer_list<Arg> args)
{
    const Flat flat = answer(send(o, iface, method, args, error), error);
    return error || flat.strings.isEmpty() ? QString() : QString::fromUtf8(flat.strings.first());
}

AccPtr callObject(const Object* o, const char* iface, const char* method, Error& error, std::initializer_list<Arg> args)
{
    const Flat flat = answer(send(o, iface, method, args, error), error);
    if (error || flat.strings.size() < 2)
        return nullptr;
    return makeObject(flat.strings[0], flat.strings[1], o->generation);
}

std::optional<Rect4> callRect(const Object* o, const char* iface, const char* method, Error& error,
                              std::initializer_list<Arg> args)
{
    const Flat flat = answer(send(o, iface, method, args, error), error);
    if (error || flat.ints.size() < 4)
        return std::nullopt;
    return Rect4{int(flat.ints[0]), int(flat.ints[1]), int(flat.ints[2]), int(flat.ints[3])};
}

std::optional<std::pair<int32_t, int32_t>> callPair(const Object* o, const char* iface, const char* method,
                                                    Error& error, std::initializer_list<Arg> args)
{
    const Flat flat = answer(send(o, iface, method, args, error), error);
    if (error || flat.ints.size() < 2)
        return std::nullopt;
    return std::pair{int32_t(flat.ints[0]), int32_t(flat.ints[1])};
}

QList<Answer> callTogether(const Object* o, const QList<TogetherCall>& calls)
{
    QList<Answer> answers(calls.size());
    const auto failAll = [&](const QString& why) {
        for (Answer& each : answers)
            each.error.set(why);
        return answers;
    };
    if (!o)
        return failAll(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject no object"));
    if (const QString why = unreachable(o->generation); !why.isEmpty())
        return failAll(why);
    Bus& bus = Bus::instance();
    std::vector<linuxdbus::MessagePtr> messages;
    QList<DBusMessage*> sent;
    for (const TogetherCall& call : calls) {
        const char* iface = call.isProperty ? DBUS_INTERFACE_PROPERTIES : call.iface;
        linuxdbus::MessagePtr message(dbus_message_new_method_call(o->busName.constData(), o->path.constData(), iface,
                                                                   call.isProperty ? "Get" : call.name));
        if (!message)
            return failAll(QStringLiteral("no memory"));
        if (call.isProperty)
            append(message.get(), QList<Arg>{Arg::s(call.iface), Arg::s(call.name)});
        else
            append(message.get(), call.args);
        countCall();
        sent.append(message.get());
        messages.push_back(std::move(message));
    }
    QStringList whys;
    const std::vector<linuxdbus::MessagePtr> replies = bus.callAll(sent, timeoutMs, &whys);
    for (qsizetype i = 0; i < answers.size(); ++i) {
        if (size_t(i) >= replies.size() || !replies[size_t(i)]) {
            answers[i].error.set(whys.value(i));
            continue;
        }
        Flat flat = answer(replies[size_t(i)], answers[i].error);
        answers[i].ints = std::move(flat.ints);
        answers[i].strings = std::move(flat.strings);
    }
    return answers;
}

int32_t intProperty(const Object* o, const char* iface, const char* name, Error& error)
{
    const Flat flat = answer(property(o, iface, name, error), error);
    return error || flat.ints.isEmpty() ? 0 : int32_t(flat.ints.first());
}

double doubleProperty(const Object* o, const char* iface, const char* name, Error& error)
{
    const Flat flat = answer(property(o, iface, name, error), error);
    if (error)
        return 0;
    if (!flat.doubles.isEmpty())
        return flat.doubles.first();
    return flat.ints.isEmpty() ? 0 : double(flat.ints.first());
}

QString stringProperty(const Object* o, const char* iface, const char* name, Error& error)
{
    const Flat flat = answer(property(o, iface, name, error), error);
    return error || flat.strings.isEmpty() ? QString() : QString::fromUtf8(flat.strings.first());
}

AccPtr objectProperty(const Object* o, const char* iface, const char* name, Error& error)
{
    const Flat flat = answer(property(o, iface, name, error), error);
    if (error || flat.strings.size() < 2)
        return nullptr;
    return makeObject(flat.strings[0], flat.strings[1], o->generation);
}

namespace {

// The registry's root, on the connection in use now.
std::optional<Object> desktop(Error& error)
{
    QString why;
    if (!Bus::instance().connection(&why)) {
        error.set(QStringLiteral("org.a11y.Bus.Unreachable ") + why);
        return std::nullopt;
    }
    return Object{registryName, rootPath, Bus::instance().generation()};
}

} // namespace

int desktopChildCount(Error& error)
{
    const auto root = desktop(error);
    return root ? intProperty(&*root, accessibleIface, "ChildCount", error) : 0;
}

AccPtr desktopChild(int index, Error& error)
{
    const auto root = desktop(error);
    return root ? callObject(&*root, accessibleIface, "GetChildAtIndex", error, {Arg::i(index)}) : nullptr;
}

uint32_t processOf(const Object* object, Error& error)
{
    if (!object)
        return 0;
    const Flat flat = answer(send(object->generation, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                  "GetConnectionUnixProcessID", {Arg::s(object->busName)}, timeoutMs, error),
                             error);
    return error || flat.ints.isEmpty() ? 0 : uint32_t(flat.ints.first());
}

bool isPasswordField(const Object* object)
{
    Error error;
    const auto role = roleOf(object, error);
    return role && linuxax::isSecureRole(int(*role));
}

StatesResult fetchStates(const Object* object, int ms)
{
    if (!object)
        return {AXError::InvalidUIElement, 0};
    Error error;
    const linuxdbus::MessagePtr reply = send(object, accessibleIface, "GetState", {}, error, ms);
    if (!reply)
        return {error.code(AXError::CannotComplete), 0};
    const Flat flat = flatten(reply.get());
    if (flat.ints.isEmpty())
        return {AXError::Failure, 0};
    StatesResult result;
    result.bits =
        uint64_t(uint32_t(flat.ints[0])) | (flat.ints.size() >= 2 ? uint64_t(uint32_t(flat.ints[1])) << 32 : 0);
    return result;
}

int toMilliseconds(double seconds)
{
    return std::max(1, int(std::lround(seconds * 1000)));
}

AXElement::CopyResult stringAttribute(const Object* object, const char* iface, const char* name)
{
    Error error;
    const QString text = stringProperty(object, iface, name, error);
    return error ? fail(error.code(AXError::CannotComplete)) : optionalString(text);
}

AXElement::CopyResult stringAnswer(const Object* object, const char* iface, const char* method)
{
    Error error;
    const QString text = callString(object, iface, method, error);
    return error ? fail(error.code(AXError::CannotComplete)) : optionalString(text);
}

} // namespace pictokey::atspi
