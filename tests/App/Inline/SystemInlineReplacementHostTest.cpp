#include "App/Inline/SystemInlineReplacementHost.h"
#include "App/OwnEventMarkers.h"
#include "App/PasteChord.h"
#include "Platform/Sim/SimTestFixture.h"
#include "Platform/TerminalApplications.h"

#include "Support/QStringPrinter.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

using Flow = InlineReplacementFlow<SystemInlineReplacementHost>;

// One posted event as the desktop saw it.
struct Posted {
    EventType type;
    int64_t keyCode;
    EventFlags flags;
    bool operator==(const Posted&) const = default;
};

void PrintTo(const Posted& p, std::ostream* os)
{
    *os << "{type " << toInt(p.type) << ", key " << p.keyCode << ", flags 0x" << std::hex << p.flags << std::dec << "}";
}

class SystemInlineReplacementHostTest : public ::testing::Test {
public:
    SystemInlineReplacementHostTest() { open(u"ci :smi"_s); }

    void open(const QString& text, const QString& bundle = u"org.example.Notes"_s)
    {
        editor = world.sim.openTextEditor(text, bundle, u"Notes"_s);
        world.sim.pasteboard().writeForeign(userClipboard());
        world.sim.keyboard().clearDeliveries();
    }
    QList<PasteboardItem> userClipboard() const
    {
        return {{{PasteboardType::String, "copied"}}, {{PasteboardType::PNG, QByteArray("\x89PNG\r\n", 6)}}};
    }
    int32_t pid() const { return editor.app->pid(); }

    // Replaces ":smi" at the end of "ci :smi" unless told otherwise.
    bool start(const QString& token = u":smi"_s, TextRange range = {3, 4}, bool direct = false)
    {
        return flow->replace(
            token, range, u"😃"_s, pid(), direct, [] { return true; }, [this](bool ok) { outcomes.append(ok); });
    }
    void runAll() { world.queue.runAll(10); }

    // The events posted through the desktop, every one carrying the program's marker.
    QList<Posted> posted() const
    {
        QList<Posted> result;
        for (const SimDelivery& d : world.sim.keyboard().deliveries()) {
            if (d.origin != SimDelivery::Origin::Posted)
                continue;
            EXPECT_EQ(d.event.integerValueField(EventField::EventSourceUserData), OwnEventMarker::synthesized);
            result.append({d.event.type, d.event.keyCode, d.event.flags});
        }
        return result;
    }
    static QList<Posted> chord(const QList<std::pair<int64_t, EventFlags>>& modifiers, int64_t key, int presses)
    {
        QList<Posted> events;
        EventFlags held = 0;
        for (const auto& [code, flags] : modifiers)
            events.append({EventType::FlagsChanged, code, held |= flags});
        for (int i = 0; i < presses; ++i) {
            events.append({EventType::KeyDown, key, held});
            events.append({EventType::KeyUp, key, held});
        }
        for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
            events.append({EventType::FlagsChanged, it->first, held &= ~it->second});
        return events;
    }

    SimWorld world;
    SimDesktop::Editor editor;
    std::shared_ptr<SystemInlineReplacementHost> host =
        std::make_shared<SystemInlineReplacementHost>(world.platform, world.queue);
    std::unique_ptr<Flow> flow = std::make_unique<Flow>(host);
    QList<bool> outcomes;
};

const std::pair<int64_t, EventFlags> command{KeyCode::Command, 0x100008};
const std::pair<int64_t, EventFlags> shift{KeyCode::Shift, 0x20002};

TEST_F(SystemInlineReplacementHostTest, PastesThroughTheDesktopAndGivesTheClipboardBack)
{
    ASSERT_TRUE(start());
    runAll();
    EXPECT_EQ(outcomes, QList<bool>{true});
    EXPECT_EQ(flow->lastSteps(), u"paste"_s);
    EXPECT_EQ(editor.field->text(), u"ci 😃"_s);
    EXPECT_EQ(editor.field->selection(), (TextRange{5, 0}));
    EXPECT_EQ(posted(), chord({command}, KeyCode::V, 1));
    EXPECT_EQ(world.sim.pasteboard().contents(), userClipboard());
}

TEST_F(SystemInlineReplacementHostTest, FieldIgnoringTheRangeWriteGetsShiftLeftOncePerGrapheme)
{
    open(u"ci ：smi"_s);
    editor.field->faults.ignoredWrites.insert(AX::SelectedTextRange);
    ASSERT_TRUE(start(u"：smi"_s, {3, 4}));
    runAll();
    EXPECT_EQ(flow->lastSteps(), u"arrows,paste"_s);
    EXPECT_EQ(editor.field->text(), u"ci 😃"_s);
    EXPECT_EQ(posted(), chord({shift}, KeyCode::LeftArrow, 4) + chord({command}, KeyCode::V, 1));
}

TEST_F(SystemInlineReplacementHostTest, PasteChordFollowsTheLayoutAndTheDestination)
{
    struct Case {
        const char* name;
        QString layout;
        QString bundle;
        QList<Posted> expected;
    };
    const Case cases[] = {
        {"US layout", SimSystem::usLayout, u"org.example.Notes"_s, chord({command}, KeyCode::V, 1)},
        {"Dvorak types v on the period key", SimSystem::dvorakLayout, u"org.example.Notes"_s,
         chord({command}, KeyCode::Period, 1)},
        {"terminal adds Shift", SimSystem::usLayout, u"org.gnome.Terminal"_s, chord({command, shift}, KeyCode::V, 1)},
        {"terminal by window class", SimSystem::usLayout, u"Gnome-terminal"_s, chord({command, shift}, KeyCode::V, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(u"ci :smi"_s, c.bundle);
        world.sim.system().selectInputSource(c.layout);
        flow = std::make_unique<Flow>(host);
        ASSERT_TRUE(start());
        runAll();
        EXPECT_EQ(posted(), c.expected);
        EXPECT_EQ(editor.field->text(), u"ci 😃"_s); // the field took it as its paste
    }
}

TEST_F(SystemInlineReplacementHostTest, NoKeyTypingVPostsNothing)
{
    const QString blank = u"org.example.keylayout.Blank"_s;
    world.sim.system().addInputSource({{blank, InputSourceType::KeyboardLayout, u"Blank"_s, true}, blank});
    world.sim.system().selectInputSource(blank);
    ASSERT_TRUE(start());
    runAll();
    EXPECT_EQ(flow->lastFailure(), u"paste-post"_s);
    EXPECT_TRUE(posted().isEmpty());
    EXPECT_EQ(world.sim.pasteboard().contents(), userClipboard());
}

TEST_F(SystemInlineReplacementHostTest, PasteMenuItemIsTheOnlyEnabledCommandV)
{
    struct Case {
        const char* name;
        std::function<void(SimElement& editMenu)> arrange;
        bool found;
    };
    auto item = [](SimElement& menu, const char* key, double modifiers) {
        auto extra = menu.addElement(AX::MenuItemRole);
        extra->attributes.insert(AX::MenuItemCmdChar, AXValue::string(QString::fromLatin1(key)));
        extra->attributes.insert(AX::MenuItemCmdModifiers, AXValue::number(modifiers));
        return extra;
    };
    const Case cases[] = {
        {"the standard Edit menu", [](SimElement&) {}, true},
        {"Command-Shift-V and Command-Option-V beside it are not taken",
         [&](SimElement& m) {
             item(m, "V", 1);
             item(m, "V", 2);
         },
         true},
        {"a second Command-V item", [&](SimElement& m) { item(m, "v", 0)->enabled = false; }, false},
        {"the one item disabled",
         [](SimElement& m) {
             for (const auto& child : m.children()) {
                 if (child->title == u"Paste"_s)
                     child->enabled = false;
             }
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(u"ci :smi"_s);
        auto bar = editor.app->addStandardMenuBar();
        c.arrange(*bar->children().first()->children().first());
        const auto found = host->pasteMenuItem(pid());
        ASSERT_EQ(found.has_value(), c.found);
        if (found) {
            const auto title = found->copyAttribute(AX::Title);
            EXPECT_EQ(title.value->toString(), u"Paste"_s);
        }
    }
}

TEST_F(SystemInlineReplacementHostTest, ZingIMEInChromePastesThroughTheMenuOnly)
{
    struct Case {
        const char* name;
        bool duplicateItem;
        QString reason;
        QString steps;
    };
    const Case cases[] = {
        {"one Paste item", false, u""_s, u"menu-paste"_s},
        {"two Command-V items", true, u"paste-post"_s, u""_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(u"ci :smi"_s, u"com.google.Chrome"_s);
        auto bar = editor.app->addStandardMenuBar();
        if (c.duplicateItem) {
            auto copy = bar->children().first()->children().first()->addElement(AX::MenuItemRole);
            copy->attributes.insert(AX::MenuItemCmdChar, AXValue::string(u"V"_s));
            copy->attributes.insert(AX::MenuItemCmdModifiers, AXValue::number(0));
        }
        world.sim.system().selectInputSource(SimSystem::zingIMEMethod);
        flow = std::make_unique<Flow>(host);
        ASSERT_TRUE(start());
        runAll();
        EXPECT_EQ(flow->lastFailure(), c.reason);
        EXPECT_EQ(flow->lastSteps(), c.steps);
        EXPECT_TRUE(posted().isEmpty()); // never the key route
        EXPECT_EQ(world.sim.pasteboard().contents(), userClipboard());
    }
}

TEST_F(SystemInlineReplacementHostTest, DestinationLosingTheFrontStopsTheFlowWithoutWritingElsewhere)
{
    struct Case {
        const char* name;
        bool ignoresRangeWrite;
        double leaveAfter; // seconds after the start
        QString reason;
    };
    const Case cases[] = {
        {"before the selection is checked", false, 0.03, u"select-ax0"_s},
        {"while the arrows settle", true, 0.06 * 4 + 0.04, u"not-selected"_s},
        {"during the checks", false, 0.09, u"verify-unreadable"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = world.sim.openTextEditor(u"other text"_s, u"org.example.Other"_s, u"Other"_s);
        open(u"ci :smi"_s);
        if (c.ignoresRangeWrite)
            editor.field->faults.ignoredWrites.insert(AX::SelectedTextRange);
        flow = std::make_unique<Flow>(host);
        ASSERT_TRUE(start());
        world.queue.advance(c.leaveAfter);
        world.sim.activate(other.app->pid());
        runAll();
        EXPECT_EQ(flow->lastFailure(), c.reason);
        EXPECT_EQ(other.field->text(), u"other text"_s);
        EXPECT_EQ(other.field->pasteCount(), 0);
        EXPECT_EQ(world.sim.pasteboard().contents(), userClipboard());
    }
}

TEST_F(SystemInlineReplacementHostTest, DirectWriteWithAnInputMethodLeavesThePasteboardAlone)
{
    world.sim.system().selectInputSource(SimSystem::zhuyinMethod);
    const auto source = world.platform->inputSources().currentKeyboardInputSource();
    const bool direct = InlineReplacementPolicy::prefersSelectedTextReplacement(
        editor.field->markedRange().has_value(), source->isKeyboardLayout(), host->bundleIdentifier(pid()));
    ASSERT_TRUE(direct);
    const int64_t count = world.sim.pasteboard().changeCount();
    ASSERT_TRUE(start(u":smi"_s, {3, 4}, direct));
    runAll();
    EXPECT_EQ(flow->lastSteps(), u"selected-text"_s);
    EXPECT_EQ(editor.field->text(), u"ci 😃"_s);
    EXPECT_EQ(world.sim.pasteboard().changeCount(), count);
    EXPECT_TRUE(posted().isEmpty());
}

TEST_F(SystemInlineReplacementHostTest, PromisedDataThatFailsStopsBeforeAnyWrite)
{
    world.sim.pasteboard().writeForeign(userClipboard(), {PasteboardType::PNG});
    const int writes = world.sim.pasteboard().writeCount();
    ASSERT_TRUE(start());
    runAll();
    EXPECT_EQ(flow->lastFailure(), u"clipboard-read"_s);
    EXPECT_EQ(world.sim.pasteboard().writeCount(), writes);
    EXPECT_EQ(editor.field->text(), u"ci :smi"_s);
}

TEST_F(SystemInlineReplacementHostTest, AnUnreadableItemListLeavesTheClipboardUntouchedAndAnEmptyOneIsKeptEmpty)
{
    // The list of formats cannot be had (the owner timed out or refused): nothing is known to keep.
    world.sim.pasteboard().setItemListUnavailable(true);
    const int writes = world.sim.pasteboard().writeCount();
    ASSERT_TRUE(start());
    runAll();
    EXPECT_EQ(outcomes, QList<bool>{false});
    EXPECT_EQ(flow->lastFailure(), u"clipboard-read"_s);
    EXPECT_EQ(world.sim.pasteboard().writeCount(), writes);
    EXPECT_EQ(editor.field->text(), u"ci :smi"_s);
    world.sim.pasteboard().setItemListUnavailable(false);
    EXPECT_EQ(world.sim.pasteboard().contents(), userClipboard());

    // Nobody owns the clipboard: an empty list, and empty it is again afterwards.
    world.sim.pasteboard().writeForeign({});
    ASSERT_TRUE(start());
    runAll();
    EXPECT_EQ(outcomes, (QList<bool>{false, true}));
    EXPECT_EQ(editor.field->text(), u"ci 😃"_s);
    EXPECT_TRUE(world.sim.pasteboard().contents().isEmpty());
}

TEST_F(SystemInlineReplacementHostTest, PendingRestoreRunAtStopPutsTheUsersItemsBack)
{
    editor.field->options.paste = SimTextField::PasteBehavior::Ignore;
    ASSERT_TRUE(start());
    // Failed once the token stayed selected through the whole wait for the paste; the restore waits 0.7 s more.
    world.queue.advance(0.06 + Flow::pendingPasteWindow + 0.05);
    ASSERT_EQ(outcomes, QList<bool>{false});
    ASSERT_EQ(world.sim.pasteboard().contentString(), u"😃"_s);
    flow->restorePendingClipboard();
    flow.reset();
    EXPECT_EQ(world.sim.pasteboard().contents(), userClipboard());
}

TEST_F(SystemInlineReplacementHostTest, FailedWriteStopsBeforeThePaste)
{
    world.sim.pasteboard().setWritesFail(true);
    ASSERT_TRUE(start());
    world.queue.advance(0.061);
    EXPECT_EQ(flow->lastFailure(), u"clipboard-write"_s);
    world.sim.pasteboard().setWritesFail(false);
    runAll();
    EXPECT_TRUE(posted().isEmpty());
}

TEST_F(SystemInlineReplacementHostTest, ReadsOfAHungDestinationWaitOnlyTheSessionTimeOut)
{
    const auto element = host->focusedElement(pid());
    ASSERT_TRUE(element);
    editor.app->latency = 1.0;
    for (const auto& read : std::initializer_list<std::function<bool()>>{
             [&] { return host->focusedElement(pid()).has_value(); },
             [&] { return host->snapshot(*element).has_value(); },
             [&] { return host->selectedText(*element).has_value(); },
         }) {
        const double before = world.clock.uptime();
        EXPECT_FALSE(read());
        EXPECT_LE(world.clock.uptime() - before, SystemInlineReplacementHost::messagingTimeout + 1e-9);
    }
}

TEST_F(SystemInlineReplacementHostTest, ADestinationBusyPastEveryCheckIsConfirmedByOneLongerRead)
{
    ASSERT_TRUE(start());
    world.queue.advance(0.061); // pasted
    // Busy longer than a check waits, not longer than the checks take together.
    editor.app->latency = 0.2;
    runAll();
    EXPECT_EQ(outcomes, QList<bool>{true});
    EXPECT_EQ(flow->lastFailure(), u""_s);
    EXPECT_EQ(editor.field->text(), u"ci 😃"_s);

    // Busy past that read as well: unreadable, and nothing else was written.
    editor.app->latency = 0;
    open(u"ci :smi"_s);
    ASSERT_TRUE(start());
    world.queue.advance(0.061);
    editor.app->latency = 1.0;
    runAll();
    EXPECT_EQ(flow->lastFailure(), u"verify-unreadable"_s);
}

// The last read looks for the paragraph holding the caret only when the focus is another element than
// the one replaced in: a read of that look the busy destination does not answer cannot make a field
// that still has the focus unreadable.
TEST_F(SystemInlineReplacementHostTest, TheLongerReadOfAFieldThatStillHasTheFocusIsNotLostOnTheLookForAParagraph)
{
    ASSERT_TRUE(start());
    world.queue.advance(0.061); // pasted
    editor.field->faults.latency.insert(AX::Subrole, 1.0);
    runAll();
    EXPECT_EQ(outcomes, QList<bool>{true});
    EXPECT_EQ(flow->lastFailure(), u""_s);
    EXPECT_EQ(editor.field->text(), u"ci 😃"_s);
}

TEST(TerminalApplicationsTest, KnowsTerminalsByTheirLinuxNames)
{
    // Each as the identity rule names it: the desktop id of an installed entry, else the window class
    // (WM_CLASS, class then instance), else the program's file name.
    const char* const terminals[] = {
        "org.gnome.Terminal", "gnome-terminal-server", "org.kde.konsole", "xfce4-terminal", "com.gexperts.Tilix",
        "mate-terminal", "lxterminal",
        // rxvt-unicode: rxvt-unicode.desktop; WM_CLASS "urxvt", "URxvt"; urxvt, urxvtc and urxvtd.
        "rxvt-unicode", "URxvt", "urxvt", "urxvtc", "urxvtd",
        // st: Debian's st.desktop; WM_CLASS "st-256color", "st-256color"; st and stterm.
        "st", "st-256color", "stterm",
        // Yakuake: org.kde.yakuake.desktop; WM_CLASS "yakuake", "yakuake".
        "org.kde.yakuake", "yakuake",
        // Ptyxis, elementary Terminal, Black Box and Ghostty by their application ids and programs.
        "org.gnome.Ptyxis", "org.gnome.Ptyxis.Devel", "ptyxis", "io.elementary.terminal", "pantheon-terminal",
        "com.raggesilver.BlackBox", "blackbox-terminal", "blackbox", "com.mitchellh.ghostty", "ghostty"};
    for (const char* name : terminals)
        EXPECT_TRUE(isTerminalApplication(QString::fromLatin1(name))) << name;
    for (const char* name : {"org.gnome.TextEditor", "com.google.Chrome", "", "terminal-notes", "stellarium",
                             "org.kde.kwrite", "ghostwriter", "sterm"})
        EXPECT_FALSE(isTerminalApplication(QString::fromLatin1(name))) << name;
}

TEST(TerminalApplicationsTest, KnowsTheEditorsWhoseCopyKeysBeginCommands)
{
    // Emacs and Vim in their own windows, by desktop id, window class or program; editors whose
    // Control+C copies are not among them, nor are terminals.
    const char* const editors[] = {"emacs",       "Emacs",       "org.gnu.emacs", "emacsclient", "emacs-gtk",
                                   "emacs-lucid", "emacs-pgtk",  "xemacs21",      "gvim",        "Gvim",
                                   "vim.gtk3",    "org.vim.Vim", "nvim-qt",       "neovide"};
    for (const char* name : editors)
        EXPECT_TRUE(isPrefixKeyEditor(QString::fromLatin1(name))) << name;
    for (const char* name :
         {"org.gnome.TextEditor", "org.kde.kate", "gedit", "mousepad", "code", "", "xterm", "emacs-notes", "vimiv"})
        EXPECT_FALSE(isPrefixKeyEditor(QString::fromLatin1(name))) << name;
}

} // namespace
