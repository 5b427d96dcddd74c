#pragma once
#include "Platform/Accessibility.h"
#include "Platform/Workspace.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class SimDesktop;
class SimApplication;
class SimTextField;

// Faults a test injects into one element's accessibility answers. Names are
// attribute, parameterized attribute or action names.
struct SimAXFaults {
    QHash<QString, AXError> readErrors; // reads (plain and parameterized) answer this error
    // The next reads of a name answer these errors, one each, then the element answers again.
    QHash<QString, QList<AXError>> nextReadErrors;
    QHash<QString, AXError> writeErrors; // writes answer this error and change nothing
    QHash<QString, AXError> actionErrors;
    QHash<QString, double> latency;    // seconds each call takes; beyond the time-out it answers -25204
    QHash<QString, AXValue> overrides; // reads answer this value instead of the element's own
    QSet<QString> unsettable;          // reported not settable; writes answer -25205
    QSet<QString> ignoredWrites;       // writes answer success and change nothing
    int stringForRangeShortBy = 0;     // AXStringForRange answers this many units fewer than asked
    std::optional<AXError> pidError;   // the pid query fails
};

// One node of an application's accessibility tree. Geometry is in
// accessibility coordinates (origin at the top-left of the primary screen).
class SimElement : public std::enable_shared_from_this<SimElement> {
public:
    explicit SimElement(QString role, std::optional<Rect> frame = std::nullopt);
    virtual ~SimElement();
    SimElement(const SimElement&) = delete;
    SimElement& operator=(const SimElement&) = delete;

    uint64_t id() const { return id_; }

    QString role;
    QString subrole;
    QString identifier;
    QString description;
    QString title;
    std::optional<Rect> frame;
    bool enabled = true;
    QHash<QString, AXValue> attributes;               // further attributes, answered as stored
    QHash<QString, std::function<AXError()>> actions; // performAction
    SimAXFaults faults;
    QStringList readLog; // every attribute read through a handle, in order (what a test proves was never read)

    // Tree
    std::shared_ptr<SimElement> parent() const { return parent_.lock(); }
    const QList<std::shared_ptr<SimElement>>& children() const { return children_; }
    std::shared_ptr<SimElement> addChild(std::shared_ptr<SimElement> child);
    std::shared_ptr<SimElement> addElement(const QString& role, std::optional<Rect> frame = std::nullopt);
    std::shared_ptr<SimTextField> addTextField(Rect frame, const QString& text = QString());
    // Detaches the element; it and its descendants become invalid (-25202).
    void remove();
    bool isAlive() const { return alive_; }
    std::shared_ptr<SimElement> window() const; // the nearest AXWindow ancestor (or itself)
    SimApplication* application() const { return app_; }
    SimDesktop* desktop() const { return desktop_; }

    // Accessibility answers of the element itself; the handle adds validity,
    // latency and faults around them.
    virtual AXElement::CopyResult read(const QString& name);
    virtual AXElement::CopyResult readParameterized(const QString& name, const AXValue& parameter);
    virtual AXError write(const QString& name, const AXValue& value);
    virtual bool isSettable(const QString& name);
    virtual AXError perform(const QString& action);
    virtual bool acceptsKeyboardFocus() const { return false; }

    // Attaches to a desktop and application (the whole subtree).
    void attach(SimDesktop* desktop, SimApplication* app);

protected:
    AXValue handleValue(const std::shared_ptr<SimElement>& element) const;
    static AXElement::CopyResult value(const AXValue& v) { return {AXError::Success, v}; }
    static AXElement::CopyResult noValue() { return {AXError::NoValue, std::nullopt}; }
    static AXElement::CopyResult error(AXError e) { return {e, std::nullopt}; }
    AXElement::CopyResult optionalString(const QString& text) const;

private:
    void invalidate();

    uint64_t id_;
    bool alive_ = true;
    std::weak_ptr<SimElement> parent_;
    QList<std::shared_ptr<SimElement>> children_;
    SimDesktop* desktop_ = nullptr;
    SimApplication* app_ = nullptr;
};

// The application element of a running application.
class SimApplicationElement final : public SimElement {
public:
    SimApplicationElement();
    AXElement::CopyResult read(const QString& name) override;
};

// The system-wide element: the frontmost application's focus.
class SimSystemWideElement final : public SimElement {
public:
    SimSystemWideElement();
    AXElement::CopyResult read(const QString& name) override;
};

// A rich-text editor's document (Gecko's HTML editors): its text is one U+FFFC per child, each
// embedding that child (a paragraph), and its caret stands at the child that has the keyboard
// focus. It takes no keys itself.
class SimHypertextDocument final : public SimElement {
public:
    explicit SimHypertextDocument(std::optional<Rect> frame = std::nullopt);
    AXElement::CopyResult read(const QString& name) override;
    AXElement::CopyResult readParameterized(const QString& name, const AXValue& parameter) override;

private:
    QString text() const;
    int64_t caret() const;
};

// A running application of the simulated desktop.
class SimApplication {
public:
    struct Config {
        int32_t pid = 0; // 0: the desktop picks one
        QString bundleIdentifier;
        QString name;
        QString bundlePath;
        QString executablePath;
    };
    SimApplication(SimDesktop& desktop, Config config);
    ~SimApplication();
    SimApplication(const SimApplication&) = delete;
    SimApplication& operator=(const SimApplication&) = delete;

    int32_t pid() const { return config_.pid; }
    const QString& bundleIdentifier() const { return config_.bundleIdentifier; }
    const QString& name() const { return config_.name; }
    RunningApplication record() const;
    SimDesktop& desktop() const { return desktop_; }
    bool isFrontmost() const;

    std::shared_ptr<SimElement> element() const { return element_; }
    std::shared_ptr<SimElement> addWindow(const QString& title, Rect frame);
    QList<std::shared_ptr<SimElement>> windows() const;
    // Keyboard focus inside the application (its window becomes the focused window).
    void focus(const std::shared_ptr<SimElement>& element);
    std::shared_ptr<SimElement> focusedElement() const;
    std::shared_ptr<SimElement> focusedWindow() const;
    // Accessibility reports this element focused while the keyboard focus stays where it is (a
    // rich-text editor reports its document, the caret lives in a paragraph); null: the keyboard focus.
    void reportFocusAs(const std::shared_ptr<SimElement>& element) { reportedFocus_ = element; }
    std::shared_ptr<SimElement> reportedFocus() const;
    // A menu bar with an Edit menu: Cut, Copy, Paste (Command-V) and Select All,
    // pressed through Accessibility like the keys.
    std::shared_ptr<SimElement> addStandardMenuBar();
    std::shared_ptr<SimElement> menuBar() const { return menuBar_; }
    void setMenuBar(std::shared_ptr<SimElement> menuBar);

    // Every accessibility call to the application takes this long (a busy or hung application).
    double latency = 0;

    void terminated(); // called by the desktop when it quits

private:
    SimDesktop& desktop_;
    Config config_;
    std::shared_ptr<SimElement> element_;
    std::shared_ptr<SimElement> menuBar_;
    std::weak_ptr<SimElement> focused_;
    std::weak_ptr<SimElement> reportedFocus_;
    std::weak_ptr<SimElement> focusedWindow_;
};

} // namespace pictokey
