// Who read the program's clipboard write: a paste in the Qt and GTK3 targets
// counts for the target's process; a list of the formats, another process's
// copy (a clipboard history's, the program's own) or an older write do not.
#include <gtest/gtest.h>

#include "ClipboardHistory.h"
#include "KeyboardTestSupport.h"
#include "Platform/Linux/LinuxPasteboard.h"

#include <X11/Xatom.h>
#include <unistd.h>

namespace pictokey::testing {
namespace {

// Another client asks for the clipboard in one target, as a clipboard manager does.
std::optional<QByteArray> fetchClipboard(const char* target)
{
    auto x = XConnection::open();
    Display* dpy = x->display();
    const Window window = XCreateSimpleWindow(dpy, x->rootWindow(), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(dpy, x->atom("CLIPBOARD"), x->atom(target), x->atom("PICTOKEY_FETCH"), window, CurrentTime);
    XFlush(dpy);
    XEvent event{};
    if (!waitFor([&] { return XCheckTypedWindowEvent(dpy, window, SelectionNotify, &event); }, 5.0)
        || event.xselection.property == None)
        return std::nullopt;
    return QByteArray("fetched");
}

class ClipboardReadDesktopTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(focusAndWait(*target, QStringLiteral("line")));
        ASSERT_TRUE(target->setText(QStringLiteral("line"), QString()));
        ASSERT_TRUE(keyboard.ok());
    }

    Pasteboard& board() { return platform->pasteboard(); }

    XKeyboard keyboard;
};

TEST_P(ClipboardReadDesktopTest, OnlyThePasteOfTheWriteCountsAsTheTargetsRead)
{
    ClipboardHistory history;
    ASSERT_TRUE(history.start());
    const int copies = history.copies();
    const auto written = board().setString(QStringLiteral("pasted ✓"));
    ASSERT_TRUE(written.has_value());
    const int32_t self = int32_t(::getpid());

    // The history copies the new clipboard at once; the target may look at the formats, but reads nothing yet.
    ASSERT_TRUE(history.waitForCopyAfter(copies));
    EXPECT_TRUE(board().wasReadBy(history.pid(), *written));
    EXPECT_FALSE(board().wasReadBy(target->pid(), *written)) << "the clipboard history's read is not the target's";
    ASSERT_TRUE(fetchClipboard("TARGETS").has_value());
    EXPECT_FALSE(board().wasReadBy(self, *written)) << "a list of the formats is not a read";
    ASSERT_TRUE(fetchClipboard("UTF8_STRING").has_value());
    EXPECT_TRUE(board().wasReadBy(self, *written));
    EXPECT_FALSE(board().wasReadBy(target->pid(), *written)) << "another process's read is not the target's";

    keyboard.pressKey(KeyCode::V, EventFlag::Command);
    ASSERT_TRUE(waitForText(*target, QStringLiteral("line"), QStringLiteral("pasted ✓")))
        << textOf(*target, QStringLiteral("line")).toStdString();
    EXPECT_TRUE(board().wasReadBy(target->pid(), *written));
    EXPECT_FALSE(board().wasReadBy(target->pid(), *written - 1)) << "another count";

    // A new write starts afresh.
    const auto next = board().setString(QStringLiteral("next"));
    ASSERT_TRUE(next.has_value());
    EXPECT_FALSE(board().wasReadBy(target->pid(), *next));
    EXPECT_FALSE(board().wasReadBy(target->pid(), *written)) << "no longer on the clipboard";
}

INSTANTIATE_TEST_SUITE_P(Toolkits, ClipboardReadDesktopTest, ::testing::Values(Toolkit::Qt, Toolkit::Gtk),
                         toolkitParamName);

} // namespace
} // namespace pictokey::testing
