#pragma once
#include "Platform/Geometry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

namespace pictokey {

// Accessibility result codes, with the numbers the program's rules compare.
enum class AXError : int32_t {
    Success = 0,
    Failure = -25200, // general failure
    IllegalArgument = -25201,
    InvalidUIElement = -25202, // the element no longer exists
    InvalidUIElementObserver = -25203,
    CannotComplete = -25204, // messaging failed or timed out
    AttributeUnsupported = -25205,
    ActionUnsupported = -25206,
    NotificationUnsupported = -25207,
    NotImplemented = -25208,
    NotificationAlreadyRegistered = -25209,
    NotificationNotRegistered = -25210,
    APIDisabled = -25211,
    NoValue = -25212,
    ParameterizedAttributeUnsupported = -25213,
    NotEnoughPrecision = -25214,
};
constexpr int32_t toInt(AXError error)
{
    return static_cast<int32_t>(error);
}

// A text range in UTF-16 units.
struct TextRange {
    int64_t location = 0;
    int64_t length = 0;
    bool operator==(const TextRange&) const = default;
    int64_t end() const { return location + length; }
    // Non-negative location and length whose sum does not overflow.
    bool isWellFormed() const
    {
        return location >= 0 && length >= 0 && location <= std::numeric_limits<int64_t>::max() - length;
    }
};

// The "not found" location of a range object (a plain range, not an Accessibility range value).
inline constexpr int64_t notFoundLocation = std::numeric_limits<int64_t>::max();

// Opaque positions in web content. Only the backend that made them can read them.
struct AXTextMarker {
    QByteArray data;
    bool operator==(const AXTextMarker&) const = default;
};
struct AXTextMarkerRange {
    AXTextMarker start;
    AXTextMarker end;
    bool operator==(const AXTextMarkerRange&) const = default;
    AXTextMarker startMarker() const { return start; }
    AXTextMarker endMarker() const { return end; }
    // A range from one marker to another; from a marker to itself it is collapsed.
    static AXTextMarkerRange make(const AXTextMarker& from, const AXTextMarker& to) { return {from, to}; }
    // The collapsed range at this range's end: the caret at the end of a selection.
    AXTextMarkerRange collapsedAtEnd() const { return {end, end}; }
};

class AXElementBackend;
class AXValue;

// A handle to one accessibility element. Copies share the handle (and its
// messaging time-out); two handles compare equal when they denote the same element.
// A default-constructed handle is null and answers every call with Failure.
class AXElement {
public:
    AXElement() = default;
    explicit AXElement(std::shared_ptr<AXElementBackend> backend);

    bool isNull() const { return !backend_; }
    explicit operator bool() const { return backend_ != nullptr; }

    struct CopyResult;
    CopyResult copyAttribute(const QString& name) const;
    CopyResult copyParameterizedAttribute(const QString& name, const AXValue& parameter) const;
    AXError setAttribute(const QString& name, const AXValue& value) const;
    // Settable or not; the error tells why the question could not be answered.
    struct SettableResult {
        AXError error = AXError::Failure;
        bool settable = false;
    };
    SettableResult isAttributeSettable(const QString& name) const;
    AXError performAction(const QString& name) const;
    struct PidResult {
        AXError error = AXError::Failure;
        int32_t pid = 0;
    };
    PidResult pid() const;
    // Seconds; 0 restores the default. On the system-wide element it sets the
    // default of the whole process.
    AXError setMessagingTimeout(double seconds) const;

    bool operator==(const AXElement& other) const;
    bool operator!=(const AXElement& other) const { return !(*this == other); }
    size_t hash() const;

    const std::shared_ptr<AXElementBackend>& backend() const { return backend_; }

private:
    std::shared_ptr<AXElementBackend> backend_;
};

// One value read from or written to an element.
class AXValue {
public:
    enum class Kind {
        String,
        Number,
        Bool,
        Element,
        Array,       // a list of values (a list of elements when every entry is one)
        Range,       // an Accessibility range value
        RangeObject, // a plain range object; its location may be notFoundLocation
        Point,
        Size,
        Rect,
        URL,
        TextMarker,
        TextMarkerRange,
        Data,
        Other, // anything else; typeName() says what
    };

    AXValue(); // Other, with an empty type name
    static AXValue string(const QString& text);
    static AXValue number(double value);
    static AXValue boolean(bool value);
    static AXValue element(const AXElement& element);
    static AXValue array(const QList<AXValue>& values);
    static AXValue elements(const QList<AXElement>& elements);
    static AXValue range(TextRange range);
    static AXValue rangeObject(TextRange range);
    static AXValue point(Point point);
    static AXValue size(Size size);
    static AXValue rect(Rect rect);
    static AXValue url(const QUrl& url);
    static AXValue textMarker(const AXTextMarker& marker);
    static AXValue textMarkerRange(const AXTextMarkerRange& range);
    static AXValue data(const QByteArray& bytes);
    static AXValue other(const QString& typeName);

    Kind kind() const { return kind_; }
    QString typeName() const; // "String", "AXValue(CFRange)", ... for diagnostics

    // Each accessor answers only for its own kind (numbers and booleans read as each other).
    std::optional<QString> toString() const;
    std::optional<double> toNumber() const;
    std::optional<bool> toBool() const;
    std::optional<AXElement> toElement() const;
    std::optional<QList<AXValue>> toArray() const;
    std::optional<QList<AXElement>> toElementList() const; // only when every entry is an element
    std::optional<TextRange> toRange() const;              // Range only
    std::optional<TextRange> toRangeObject() const;        // RangeObject only
    std::optional<Point> toPoint() const;
    std::optional<Size> toSize() const;
    std::optional<Rect> toRect() const;
    std::optional<QUrl> toUrl() const;
    std::optional<AXTextMarker> toTextMarker() const;
    std::optional<AXTextMarkerRange> toTextMarkerRange() const;
    std::optional<QByteArray> toData() const;

    bool operator==(const AXValue& other) const;

private:
    using Storage =
        std::variant<std::monostate, QString, double, bool, AXElement, std::shared_ptr<const QList<AXValue>>, TextRange,
                     Point, Size, Rect, QUrl, AXTextMarker, AXTextMarkerRange, QByteArray>;
    AXValue(Kind kind, Storage storage);
    Kind kind_;
    Storage storage_;
};

// A read: Success with a value, Success without one (the element answered
// nothing), or an error.
struct AXElement::CopyResult {
    AXError error = AXError::Failure;
    std::optional<AXValue> value;
    bool ok() const { return error == AXError::Success; }
    bool hasValue() const { return error == AXError::Success && value.has_value(); }
};

// What a backend implements for one element handle.
class AXElementBackend {
public:
    virtual ~AXElementBackend() = default;
    virtual AXElement::CopyResult copyAttribute(const QString& name) = 0;
    virtual AXElement::CopyResult copyParameterizedAttribute(const QString& name, const AXValue& parameter) = 0;
    virtual AXError setAttribute(const QString& name, const AXValue& value) = 0;
    virtual AXElement::SettableResult isAttributeSettable(const QString& name) = 0;
    virtual AXError performAction(const QString& name) = 0;
    virtual AXElement::PidResult pid() = 0;
    virtual AXError setMessagingTimeout(double seconds) = 0;
    // Identity of the element this handle denotes (equal handles have equal keys).
    virtual bool isSameElement(const AXElementBackend& other) const = 0;
    virtual size_t identityHash() const = 0;
};

// What the trust check could tell: a definite answer, or Unknown when it could not be read.
enum class AXTrust { Trusted, NotTrusted, Unknown };

// The Accessibility facility of a backend.
class Accessibility {
public:
    virtual ~Accessibility() = default;
    virtual AXElement systemWide() = 0;
    virtual AXElement application(int32_t pid) = 0;
    // Whether the program may use Accessibility; with prompt, the system asks the user once.
    // An answer that could not be read counts as not trusted here.
    virtual bool isProcessTrusted(bool prompt) = 0;
    // The trust check without asking, keeping a failed read apart from a refusal (a bus that
    // is away for a moment, a time-out). Any thread.
    virtual AXTrust processTrust() { return isProcessTrusted(false) ? AXTrust::Trusted : AXTrust::NotTrusted; }
    // Switches accessibility on for the session, on the user's explicit request: whether
    // the system accepted the request (the trust check still has the last word).
    virtual bool enableAccessibility() = 0;
    // The command a person can run to do the same by hand; none where there is none.
    virtual std::optional<QString> enableAccessibilityCommand() const = 0;

    // A read pass: until its end a backend may answer a repeated read of an element
    // from what it read earlier in the same pass; a write through it drops what was
    // kept. Passes nest (the outermost end closes it). Main thread.
    virtual void beginReadPass() { }
    virtual void endReadPass() { }
    // Within a pass: what it kept so far is dropped, so that the next reads ask again.
    virtual void forgetReadPass() { }

    // While the program holds keys of the keyboard (a grab), toolkits report their focused
    // element unfocused though the focus never moved. Until the matching end, an application's
    // focus is its last focused element while that one is still on screen and can take the
    // focus, and its windows are never searched instead (a large window costs a quarter of a
    // second). Scopes nest. Main thread.
    virtual void beginKeyboardHeld() { }
    virtual void endKeyboardHeld() { }
};

// One read pass for the scope: a step that reads a field several times asks the
// application once for each value.
class AXReadPass {
public:
    explicit AXReadPass(Accessibility& accessibility) : accessibility_(accessibility)
    {
        accessibility_.beginReadPass();
    }
    ~AXReadPass() { accessibility_.endReadPass(); }
    AXReadPass(const AXReadPass&) = delete;
    AXReadPass& operator=(const AXReadPass&) = delete;

private:
    Accessibility& accessibility_;
};

// The program holds the keyboard for the scope (see Accessibility::beginKeyboardHeld);
// a scope made with false does nothing.
class AXKeyboardHeld {
public:
    AXKeyboardHeld(Accessibility& accessibility, bool held) : accessibility_(held ? &accessibility : nullptr)
    {
        if (accessibility_)
            accessibility_->beginKeyboardHeld();
    }
    ~AXKeyboardHeld()
    {
        if (accessibility_)
            accessibility_->endKeyboardHeld();
    }
    AXKeyboardHeld(const AXKeyboardHeld&) = delete;
    AXKeyboardHeld& operator=(const AXKeyboardHeld&) = delete;

private:
    Accessibility* accessibility_;
};

// Attribute, parameterized attribute, action and role names the program uses.
namespace AX {
// Attributes
inline const QString Role = QStringLiteral("AXRole");
inline const QString Subrole = QStringLiteral("AXSubrole");
inline const QString RoleDescription = QStringLiteral("AXRoleDescription");
inline const QString Identifier = QStringLiteral("AXIdentifier");
inline const QString Description = QStringLiteral("AXDescription");
inline const QString Title = QStringLiteral("AXTitle");
inline const QString Value = QStringLiteral("AXValue");
inline const QString Enabled = QStringLiteral("AXEnabled");
inline const QString Focused = QStringLiteral("AXFocused");
inline const QString Parent = QStringLiteral("AXParent");
inline const QString Children = QStringLiteral("AXChildren");
// The element's position among its parent's children (a number).
inline const QString IndexInParent = QStringLiteral("AXIndexInParent");
inline const QString Window = QStringLiteral("AXWindow");
inline const QString Windows = QStringLiteral("AXWindows");
inline const QString MainWindow = QStringLiteral("AXMainWindow");
inline const QString FocusedWindow = QStringLiteral("AXFocusedWindow");
inline const QString FocusedUIElement = QStringLiteral("AXFocusedUIElement");
inline const QString FocusedApplication = QStringLiteral("AXFocusedApplication");
inline const QString Position = QStringLiteral("AXPosition");
inline const QString SizeAttribute = QStringLiteral("AXSize");
inline const QString Frame = QStringLiteral("AXFrame");
inline const QString SelectedText = QStringLiteral("AXSelectedText");
inline const QString SelectedTextRange = QStringLiteral("AXSelectedTextRange");
inline const QString NumberOfCharacters = QStringLiteral("AXNumberOfCharacters");
inline const QString VisibleCharacterRange = QStringLiteral("AXVisibleCharacterRange");
inline const QString InsertionPointLineNumber = QStringLiteral("AXInsertionPointLineNumber");
inline const QString MarkedRange = QStringLiteral("AXTextInputMarkedRange");
inline const QString MarkedTextMarkerRange = QStringLiteral("AXTextInputMarkedTextMarkerRange");
inline const QString SelectedTextMarkerRange = QStringLiteral("AXSelectedTextMarkerRange");
inline const QString URL = QStringLiteral("AXURL");
inline const QString Document = QStringLiteral("AXDocument");
inline const QString MenuBar = QStringLiteral("AXMenuBar");
inline const QString MenuItemCmdChar = QStringLiteral("AXMenuItemCmdChar");
inline const QString MenuItemCmdModifiers = QStringLiteral("AXMenuItemCmdModifiers");
inline const QString Frontmost = QStringLiteral("AXFrontmost");
// An application's toolkit ("Chromium", "Gecko", "Qt", "GTK", ...), where the desktop says it.
inline const QString ToolkitName = QStringLiteral("AXToolkitName");
// Parameterized attributes
inline const QString StringForRange = QStringLiteral("AXStringForRange");
inline const QString BoundsForRange = QStringLiteral("AXBoundsForRange");
inline const QString RangeForPosition = QStringLiteral("AXRangeForPosition");
inline const QString BoundsForTextMarkerRange = QStringLiteral("AXBoundsForTextMarkerRange");
inline const QString StringForTextMarkerRange = QStringLiteral("AXStringForTextMarkerRange");
// The object that a U+FFFC of the text stands for (a paragraph of a rich-text document), by the
// character's index (a number, UTF-16).
inline const QString EmbeddedElementForIndex = QStringLiteral("AXEmbeddedElementForIndex");
// Actions
inline const QString Press = QStringLiteral("AXPress");
inline const QString Raise = QStringLiteral("AXRaise");
// Roles and subroles
inline const QString ApplicationRole = QStringLiteral("AXApplication");
inline const QString SystemWideRole = QStringLiteral("AXSystemWide");
inline const QString WindowRole = QStringLiteral("AXWindow");
inline const QString TextFieldRole = QStringLiteral("AXTextField");
inline const QString TextAreaRole = QStringLiteral("AXTextArea");
inline const QString ComboBoxRole = QStringLiteral("AXComboBox");
inline const QString SecureTextFieldSubrole = QStringLiteral("AXSecureTextField");
inline const QString WebAreaRole = QStringLiteral("AXWebArea");
inline const QString ToolbarRole = QStringLiteral("AXToolbar");
inline const QString GroupRole = QStringLiteral("AXGroup");
inline const QString ButtonRole = QStringLiteral("AXButton");
inline const QString MenuBarRole = QStringLiteral("AXMenuBar");
inline const QString MenuBarItemRole = QStringLiteral("AXMenuBarItem");
inline const QString MenuRole = QStringLiteral("AXMenu");
inline const QString MenuItemRole = QStringLiteral("AXMenuItem");
inline const QString URLFieldSubrole = QStringLiteral("AXURLField");
inline const QString StandardWindowSubrole = QStringLiteral("AXStandardWindow");
} // namespace AX

} // namespace pictokey

template <> struct std::hash<pictokey::AXElement> {
    size_t operator()(const pictokey::AXElement& element) const noexcept { return element.hash(); }
};
