#pragma once
// What the AT-SPI accessibility files share: an object on the bus as a value,
// the calls made to it over the program's own connection (each counted and
// under the time-out in force), the state bits of an object, and the shapes of
// the program's answers.
#include "Platform/Accessibility.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

#include <atspi/atspi-constants.h>

namespace pictokey::atspi {

// An object of an application's tree: where it lives on the bus, and on which
// connection it was learnt (a bus name means nothing on a later one).
struct Object {
    QByteArray busName;
    QByteArray path;
    uint64_t generation = 0;
};
using AccPtr = std::shared_ptr<const Object>;

// Null for the protocol's null reference.
AccPtr makeObject(const QByteArray& busName, const QByteArray& path, uint64_t generation);

// Calls made into AT-SPI that may reach an application (a debug figure).
uint64_t callCount();
void countCall();

// What went wrong with a call; answers the program's error for it.
class Error {
public:
    explicit operator bool() const { return failed_; }
    AXError code(AXError fallback = AXError::Failure) const;
    void set(const QString& why)
    {
        failed_ = true;
        why_ = why;
    }

private:
    bool failed_ = false;
    QString why_;
};

QString busNameOf(const Object* object);
QString pathOf(const Object* object);
// The root of an application (its accessible on the bus, not a window).
bool isRootPath(const Object* object);

// The time-out calls run under: each element call sets its own.
int currentTimeoutMs();
class TimeoutScope {
public:
    TimeoutScope(int ms, int restoreMs);
    ~TimeoutScope();
    TimeoutScope(const TimeoutScope&) = delete;
    TimeoutScope& operator=(const TimeoutScope&) = delete;

private:
    int restore_;
};
void setDefaultTimeout(int ms);

// One argument of a call.
struct Arg {
    static Arg i(int32_t value) { return {'i', value, 0, {}}; }
    static Arg u(uint32_t value) { return {'u', 0, value, {}}; }
    static Arg s(const QByteArray& value) { return {'s', 0, 0, value}; }
    char type;
    int32_t int32;
    uint32_t uint32;
    QByteArray string;
};

// The interfaces an object implements and its role: asked once per object, then
// remembered for the connection (they do not change for the life of an object).
enum class Iface : uint32_t {
    Text = 1u << 0,
    EditableText = 1u << 1,
    Component = 1u << 2,
    Action = 1u << 3,
    Document = 1u << 4,
    Value = 1u << 5,
    Hypertext = 1u << 6,
};
bool implements(const Object* object, Iface iface);
std::optional<uint32_t> roleOf(const Object* object, Error& error);
// Whether the object is a direct child of its application's root (a window).
std::optional<bool> isTopLevel(const Object* object, Error& error);
// Forgets what was learnt of one application's objects (it went away).
void forgetObjects(const QByteArray& busName);

// The calls. A failed one sets the error and answers a zero value.
int32_t callInt(const Object* o, const char* iface, const char* method, Error& error,
                std::initializer_list<Arg> args = {});
uint32_t callUint(const Object* o, const char* iface, const char* method, Error& error);
bool callBool(const Object* o, const char* iface, const char* method, Error& error,
              std::initializer_list<Arg> args = {});
QString callString(const Object* o, const char* iface, const char* method, Error& error,
                   std::initializer_list<Arg> args = {});
AccPtr callObject(const Object* o, const char* iface, const char* method, Error& error,
                  std::initializer_list<Arg> args = {});
// Four integers (a rectangle), as a structure or as four answers.
struct Rect4 {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Rect4> callRect(const Object* o, const char* iface, const char* method, Error& error,
                              std::initializer_list<Arg> args = {});
// Two integers (a selection's offsets).
std::optional<std::pair<int32_t, int32_t>> callPair(const Object* o, const char* iface, const char* method,
                                                    Error& error, std::initializer_list<Arg> args = {});
// Calls to one object sent together and answered in order: one wait on the
// application instead of one each. Each is a method with its arguments, or a
// property read. Their integer and string answers, each with its own outcome.
struct TogetherCall {
    const char* iface;
    const char* name; // the method, or the property
    bool isProperty = false;
    QList<Arg> args;
};
struct Answer {
    Error error;
    QList<int64_t> ints;
    QList<QByteArray> strings;
};
QList<Answer> callTogether(const Object* o, const QList<TogetherCall>& calls);
int32_t intProperty(const Object* o, const char* iface, const char* name, Error& error);
double doubleProperty(const Object* o, const char* iface, const char* name, Error& error);
QString stringProperty(const Object* o, const char* iface, const char* name, Error& error);
AccPtr objectProperty(const Object* o, const char* iface, const char* name, Error& error);

// The applications on the bus: the registry's children.
int desktopChildCount(Error& error);
AccPtr desktopChild(int index, Error& error);

// The process behind an object's connection, from the bus daemon (0 when unknown).
uint32_t processOf(const Object* object, Error& error);

constexpr const char* accessibleIface = "org.a11y.atspi.Accessible";
constexpr const char* applicationIface = "org.a11y.atspi.Application";
constexpr const char* textIface = "org.a11y.atspi.Text";
constexpr const char* editableTextIface = "org.a11y.atspi.EditableText";
constexpr const char* componentIface = "org.a11y.atspi.Component";
constexpr const char* actionIface = "org.a11y.atspi.Action";
constexpr const char* documentIface = "org.a11y.atspi.Document";
constexpr const char* valueIface = "org.a11y.atspi.Value";
constexpr const char* hypertextIface = "org.a11y.atspi.Hypertext";
constexpr const char* hyperlinkIface = "org.a11y.atspi.Hyperlink";

// Whether the object is a password field (false when it cannot tell).
bool isPasswordField(const Object* object);

// The state bits of an object, asked under the exact time-out given.
struct StatesResult {
    AXError error = AXError::Success;
    uint64_t bits = 0;
    bool has(AtspiStateType state) const { return (bits >> unsigned(state)) & 1u; }
};
StatesResult fetchStates(const Object* object, int timeoutMs);

int toMilliseconds(double seconds);

inline AXElement::CopyResult ok(AXValue value)
{
    return {AXError::Success, std::move(value)};
}
inline AXElement::CopyResult fail(AXError error)
{
    return {error, std::nullopt};
}
inline AXElement::CopyResult noValue()
{
    return {AXError::NoValue, std::nullopt};
}
inline AXElement::CopyResult optionalString(const QString& text)
{
    return text.isEmpty() ? noValue() : ok(AXValue::string(text));
}

// A string property of the object; empty is no value.
AXElement::CopyResult stringAttribute(const Object* object, const char* iface, const char* name);
// A string answer of a method of the object; empty is no value.
AXElement::CopyResult stringAnswer(const Object* object, const char* iface, const char* method);

} // namespace pictokey::atspi
