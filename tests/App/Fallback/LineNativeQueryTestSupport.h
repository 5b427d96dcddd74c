#pragma once
// The native query panel on a scripted desktop: a text view with a scripted
// input method (one that keeps Latin letters marked until Return, one that
// composes Chinese, or none), a content view and a window that record what the
// panel does, and the runtime over them, on virtual time.
#include "App/Fallback/LineNativeQueryEditor.h"
#include "App/Fallback/LineNativeQueryPanel.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"

#include <gtest/gtest.h>

#include <deque>

namespace pictokey::testing {

using Panel = LineNativeQueryPanel;
using Snapshot = LineNativeQueryPanel::Snapshot;
using Choice = LineNativeQueryPanel::Choice;
using CancelReason = LineNativeQueryPanel::CancelReason;
using Selector = LineNativeQueryPanel::Selector;
using Diagnostic = LineNativeQueryPanel::Diagnostic;

// A key event as the keyboard tap captures it.
inline KeyEvent key(EventType type, int64_t keyCode, const QString& text = {}, EventFlags flags = 0)
{
    KeyEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.text = text;
    event.flags = flags;
    return event;
}
inline KeyEvent down(int64_t keyCode, const QString& text = {}, EventFlags flags = 0)
{
    return key(EventType::KeyDown, keyCode, text, flags);
}
inline KeyEvent up(int64_t keyCode, const QString& text = {}, EventFlags flags = 0)
{
    return key(EventType::KeyUp, keyCode, text, flags);
}
// Down and up of each character typed on a US keyboard.
inline QList<KeyEvent> typing(const QString& text)
{
    QList<KeyEvent> events;
    for (const QChar c : text) {
        const auto stroke = UsKeyboardLayout::keyFor(c);
        const EventFlags flags = stroke && stroke->shift ? EventFlag::Shift : 0;
        const int64_t code = stroke ? stroke->keyCode : KeyCode::Space;
        events << down(code, QString(c), flags) << up(code, QString(c), flags);
    }
    return events;
}

// The text view: committed text with a caret, and the scripted input method's
// composition at the caret. Keys handed to it go to the input method first; what
// the input method leaves comes back to the Editor as a key that reached the view.
class ScriptedTextView final : public Panel::TextView {
public:
    enum class InputMethod {
        None,        // every key reaches the view
        MarkedLatin, // letters, digits, "_" and "-" stay marked until Return commits them
        Chinese,     // the trigger becomes "：" and letters compose "字", marked until Return
    };

    InputMethod inputMethod = InputMethod::MarkedLatin;
    bool answersAfterwards = false; // the input method answers when the test lets it
    bool refusesKeys = false;
    QString committed;
    QString composition;
    qsizetype caret = 0;
    bool editable = true;
    bool focused = false;
    std::optional<QString> contextSource; // the input source of its input context
    QList<KeyEvent> handed;
    std::function<void(const KeyEvent&)> onHanded; // each key as it is handed, before the input method sees it
    Panel::Editor* editor = nullptr;

    void setEditor(Panel::Editor* e) override { editor = e; }
    QString string() const override { return QString(committed).insert(caret, composition); }
    std::optional<TextRange> markedRange() const override
    {
        if (composition.isEmpty())
            return std::nullopt;
        return TextRange{caret, composition.size()};
    }
    void setString(const QString& text) override
    {
        committed = text;
        composition.clear();
        caret = text.size();
    }
    void setEditable(bool e) override { editable = e; }
    void deleteBackward() override
    {
        if (caret > 0) {
            committed.remove(caret - 1, 1);
            --caret;
        }
    }
    bool handleKey(const KeyEvent& event) override
    {
        handed.append(event);
        if (onHanded)
            onHanded(event);
        if (refusesKeys)
            return false;
        if (answersAfterwards)
            pending.push_back(event);
        else
            answer(event);
        return true;
    }
    bool answersLater() const override { return answersAfterwards; }

    // The input method answers the keys handed so far, in order.
    void answerPending()
    {
        while (!pending.empty()) {
            const KeyEvent event = pending.front();
            pending.pop_front();
            answer(event);
        }
    }
    size_t pendingCount() const { return pending.size(); }

    // A key the user types straight into the view (the input method sees it first).
    void userTypes(const KeyEvent& event) { answer(event); }

    // The input method's calls.
    void setMarked(const QString& text)
    {
        call(text.isEmpty() ? Diagnostic::Kind::UnmarkText : Diagnostic::Kind::SetMarkedText,
             [this, text] { composition = text; });
    }
    void commit(const QString& text)
    {
        call(Diagnostic::Kind::InsertText, [this, text] {
            committed.insert(caret, text);
            caret += text.size();
            composition.clear();
        });
    }
    void moveCaret(qsizetype to) { caret = to; }

    // What the input method makes of a key down; false when it hands the key on.
    bool offerToInputMethod(const KeyEvent& event) { return inputMethodTakes(event); }

private:
    void call(Diagnostic::Kind kind, const std::function<void()>& apply)
    {
        if (editor)
            editor->textInput(kind, apply);
        else
            apply();
    }

    static bool composes(const QString& text)
    {
        if (text.size() != 1)
            return false;
        const QChar c = text.front();
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
            || c == u'-';
    }

    // What the input method makes of a key down; false when it hands the key on.
    bool inputMethodTakes(const KeyEvent& event)
    {
        if (inputMethod == InputMethod::None || event.type != EventType::KeyDown)
            return false;
        const bool modified = event.flags & EventFlag::CommandOptionControl;
        if ((event.keyCode == KeyCode::Return || event.keyCode == KeyCode::KeypadEnter) && !composition.isEmpty()) {
            if (event.flags & EventFlag::ShiftControlOptionCommand)
                return true; // kept, composition unchanged
            commit(composition);
            return true;
        }
        if (event.keyCode == KeyCode::Escape && !composition.isEmpty()) {
            setMarked(QString());
            return true;
        }
        if (event.keyCode == KeyCode::Delete && !composition.isEmpty()) {
            setMarked(composition.chopped(1));
            return true;
        }
        if (modified)
            return false;
        if (inputMethod == InputMethod::Chinese) {
            if (event.text == u":"_qs) {
                setMarked(composition + u"："_qs);
                return true;
            }
            if (composes(event.text)) {
                setMarked(composition + u"字"_qs);
                return true;
            }
            return false;
        }
        if (composes(event.text)) {
            setMarked(composition + event.text);
            return true;
        }
        return false;
    }

    void answer(const KeyEvent& event)
    {
        if (inputMethodTakes(event))
            return;
        if (!editor)
            return;
        editor->keyArrived(event, true, [this, event] { standard(event); });
    }

    // The view's own handling of a key that reached it.
    void standard(const KeyEvent& event)
    {
        if (event.type != EventType::KeyDown || !editor)
            return;
        const bool plain = !(event.flags & EventFlag::CommandOptionControl);
        switch (event.keyCode) {
        case KeyCode::Return:
        case KeyCode::KeypadEnter:
            if (plain) {
                editor->doCommand(Selector::InsertNewline);
                return;
            }
            break;
        case KeyCode::Escape: editor->doCommand(Selector::CancelOperation); return;
        case KeyCode::UpArrow: editor->doCommand(Selector::MoveUp); return;
        case KeyCode::DownArrow: editor->doCommand(Selector::MoveDown); return;
        case KeyCode::Delete: editor->doCommand(Selector::DeleteBackward); return;
        case KeyCode::LeftArrow:
            editor->doCommand(Selector::Other, [this] { caret = std::max<qsizetype>(0, caret - 1); });
            return;
        default: break;
        }
        editor->doCommand(Selector::Other, [this, event] {
            if (!event.text.isEmpty() && event.text.front().isPrint() && !(event.flags & EventFlag::Command)) {
                committed.insert(caret, event.text);
                caret += event.text.size();
            }
        });
    }

    std::deque<KeyEvent> pending;
};

class RecordingContent final : public Panel::NativeContent {
public:
    std::function<void()> close = [] {};
    QString count;
    QString hint;
    InlinePanel::Content rows;
    bool rowsEnabled = true;
    double height = Panel::initialHeight;
    int layouts = 0;

    void setClose(std::function<void()> c) override { close = std::move(c); }
    void setCount(const QString& text) override { count = text; }
    void setHint(const QString& text) override { hint = text; }
    void setRows(const InlinePanel::Content& content, bool enabled) override
    {
        rows = content;
        rowsEnabled = enabled;
    }
    double preferredHeight() const override { return height; }
    void setPreferredHeight(double h) override { height = h; }
    void setNeedsLayout() override { ++layouts; }
};

class RecordingWindow final : public Panel::NativePanel {
public:
    explicit RecordingWindow(const Rect& contentRect) : rect(contentRect) { }
    Rect rect;
    bool accepts = true;
    bool visible = false;
    bool key = false;
    std::optional<Rect> visibleFrame = Rect(0, 0, 1440, 900);
    std::optional<uint32_t> number = 77;
    std::optional<uint32_t> focusReturn;
    std::shared_ptr<Panel::NativeContent> content;
    std::function<void()> becameKey = [] {};
    std::function<void()> resignedKey = [] {};

    bool acceptsNativeKey() const override { return accepts; }
    void setAcceptsNativeKey(bool a) override { accepts = a; }
    void setKeyObservers(std::function<void()> b, std::function<void()> r) override
    {
        becameKey = std::move(b);
        resignedKey = std::move(r);
    }
    void setContentView(const std::shared_ptr<Panel::NativeContent>& c) override { content = c; }
    Rect frame() const override { return rect; }
    void setContentSize(Size size) override { rect.size = size; }
    void setFrameOrigin(Point origin) override { rect.origin = origin; }
    std::optional<Rect> screenVisibleFrame() const override { return visibleFrame; }
    std::optional<uint32_t> windowNumber() const override { return number; }
    void setFocusReturnWindow(std::optional<uint32_t> w) override { focusReturn = w; }

    // The window system makes it key (only while it may become key), or takes that away.
    void becomeKey()
    {
        if (!accepts)
            return;
        key = true;
        becameKey();
    }
    void resignKey()
    {
        key = false;
        resignedKey();
    }
};

// The desktop the panel runs on: its input source, whether a presented panel becomes
// key at once, whether a hidden one counts as hidden at once, and the widgets made.
struct ScriptedDesktop {
    std::optional<QString> systemSource = QStringLiteral("im.bopomofo");
    bool prepares = true;
    bool presentedBecomesKey = true;      // key before present returns
    std::optional<QString> sourceOnceKey; // the text view's source after present (default: the wanted one)
    bool hiddenAtOnce = true;
    ScriptedTextView::InputMethod inputMethod = ScriptedTextView::InputMethod::MarkedLatin;
    bool answersAfterwards = false;
    std::shared_ptr<ScriptedTextView> view;
    std::shared_ptr<RecordingContent> content;
    std::shared_ptr<RecordingWindow> window;
    int windowsMade = 0;
    int presents = 0;
    int hides = 0;

    Panel::Runtime runtime()
    {
        Panel::Runtime r;
        r.currentSource = [this] { return systemSource; };
        r.contextSource = [](Panel::TextView& v) { return static_cast<ScriptedTextView&>(v).contextSource; };
        r.prepareSource = [this](Panel::TextView& v, const QString& wanted) {
            if (!prepares || systemSource != wanted)
                return false;
            static_cast<ScriptedTextView&>(v).contextSource = wanted;
            return true;
        };
        r.present = [this](Panel::NativePanel& p, Panel::TextView& v) {
            ++presents;
            auto& w = static_cast<RecordingWindow&>(p);
            auto& t = static_cast<ScriptedTextView&>(v);
            w.visible = true;
            t.focused = true;
            if (sourceOnceKey)
                t.contextSource = sourceOnceKey;
            if (presentedBecomesKey)
                w.key = true;
        };
        r.ownsKeyboard = [](Panel::NativePanel& p, Panel::TextView& v) {
            return static_cast<RecordingWindow&>(p).key && static_cast<ScriptedTextView&>(v).focused;
        };
        r.hide = [this](Panel::NativePanel& p) {
            ++hides;
            auto& w = static_cast<RecordingWindow&>(p);
            w.visible = false;
            w.key = false;
        };
        r.isHidden = [this](Panel::NativePanel& p) {
            const auto& w = static_cast<RecordingWindow&>(p);
            return !w.visible && !w.key && hiddenAtOnce;
        };
        r.makeTextView = [this]() -> std::shared_ptr<Panel::TextView> {
            view = std::make_shared<ScriptedTextView>();
            view->inputMethod = inputMethod;
            view->answersAfterwards = answersAfterwards;
            return view;
        };
        r.makeContent = [this](Panel::TextView&) -> std::shared_ptr<Panel::NativeContent> {
            content = std::make_shared<RecordingContent>();
            return content;
        };
        r.makePanel = [this](const Rect& rect) -> std::shared_ptr<Panel::NativePanel> {
            ++windowsMade;
            window = std::make_shared<RecordingWindow>(rect);
            return window;
        };
        return r;
    }
};

// What the panel reported.
struct PanelReports {
    QList<QUuid> ready;
    QList<Snapshot> updates;
    QList<std::pair<Snapshot, Choice>> choices;
    QList<std::pair<Snapshot, CancelReason>> cancels;
    QList<Snapshot> resigns;
    QList<std::pair<KeyEvent, uint64_t>> lateEvents;
    QList<Snapshot> lateSnapshots;
    bool takesLateEvents = false;

    int decisions() const { return int(choices.size() + cancels.size() + resigns.size()); }

    void attach(Panel& panel)
    {
        panel.onReady = [this](const QUuid& id) { ready.append(id); };
        panel.onUpdate = [this](const QUuid&, const Snapshot& s) { updates.append(s); };
        panel.onChoose = [this](const QUuid&, const Snapshot& s, const Choice& c) { choices.append({s, c}); };
        panel.onCancel = [this](const QUuid&, const Snapshot& s, CancelReason r) { cancels.append({s, r}); };
        panel.onUnexpectedResign = [this](const QUuid&, const Snapshot& s) { resigns.append(s); };
        panel.onLateCapturedEvent = [this](const QUuid&, const KeyEvent& e, uint64_t sequence) {
            lateEvents.append({e, sequence});
            return takesLateEvents;
        };
        panel.onLateNativeSnapshot = [this](const QUuid&, const Snapshot& s) { lateSnapshots.append(s); };
    }
};

// A catalog search answering fixed rows whose values start with the query.
inline EmojiSearchResult fixedSearch(const QString& query, const QList<EmojiItem>& items)
{
    EmojiSearchResult result;
    for (const EmojiItem& item : items) {
        if (item.id.startsWith(query))
            result.items.append(item);
    }
    result.totalCount = int(result.items.size());
    return result;
}

inline EmojiItem item(const QString& id, const QString& value)
{
    EmojiItem i;
    i.id = id;
    i.value = value;
    i.title = id;
    i.englishName = id;
    return i;
}

// A panel on the scripted desktop, on virtual time.
class NativeQueryPanelTest : public ::testing::Test {
protected:
    void SetUp() override { makePanel(); }

    void makePanel(std::optional<QString> bundleIdentifier = QStringLiteral("org.example.release"))
    {
        panel.reset();
        Panel::Environment environment;
        environment.mainQueue = &queue;
        environment.bundleIdentifier = std::move(bundleIdentifier);
        panel = std::make_shared<Panel>(
            [this](const QString& query) {
                searches.append(query);
                return fixedSearch(query, items);
            },
            desktop.runtime(), environment);
        const bool takesLateEvents = reports.takesLateEvents;
        reports = PanelReports();
        reports.takesLateEvents = takesLateEvents;
        reports.attach(*panel);
    }

    bool begin(const TriggerSet& triggers = TriggerSet())
    {
        session = QUuid::createUuid();
        return panel->begin(session, Point{100, 500}, triggers, QStringLiteral("im.bopomofo"));
    }
    // A session that is ready to receive keys.
    void beginReady(const TriggerSet& triggers = TriggerSet())
    {
        ASSERT_TRUE(begin(triggers));
        ASSERT_TRUE(panel->isReady());
    }
    int deliver(const QList<KeyEvent>& events)
    {
        int handed = -1;
        panel->deliver(session, events, [&handed](int n) { handed = n; });
        EXPECT_GE(handed, 0) << "the completion comes before deliver returns";
        return handed;
    }
    ScriptedTextView& view() { return *desktop.view; }
    RecordingWindow& window() { return *desktop.window; }
    RecordingContent& content() { return *desktop.content; }

    ManualClock clock;
    VirtualMainQueue queue{clock};
    ScriptedDesktop desktop;
    QList<EmojiItem> items = {
        item(QStringLiteral("smile"), QStringLiteral("😄")), item(QStringLiteral("smirk"), QStringLiteral("😏")),
        item(QStringLiteral("sob"), QStringLiteral("😭")),   item(QStringLiteral("sunny"), QStringLiteral("☀️")),
        item(QStringLiteral("star"), QStringLiteral("⭐")),  item(QStringLiteral("sparkles"), QStringLiteral("✨"))};
    QStringList searches;
    PanelReports reports;
    std::shared_ptr<Panel> panel;
    QUuid session;
};

} // namespace pictokey::testing
