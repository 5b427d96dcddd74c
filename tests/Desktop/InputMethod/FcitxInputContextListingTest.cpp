// Reading Fcitx's listing of its input contexts: which program has one, and
// whose is the focused one.
#include <gtest/gtest.h>

#include "Platform/Linux/LinuxInputMethodControl.h"

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

TEST(FcitxInputContextListing, NamesTheProgramsWithAContextAndTheFocusedOne)
{
    const QString listing = u"Group [x11::0] has 2 InputContext(s)\n"
                            "  IC [c56a] program:pictokey_qt_editor frontend:dbus cap:6000800072 focus:0\n"
                            "  IC [83e2] program:pictokey frontend:dbus cap:6000800072 focus:1\n"
                            "Input Context without group\n"_s;
    struct Case {
        QString program;
        bool has;
        bool focused;
    };
    const Case cases[] = {
        {u"pictokey_qt_editor"_s, true, false},
        {u"pictokey"_s, true, true},
        {u"pictokey_qt"_s, false, false}, // a prefix of a name is another program
        {u"dbus"_s, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        EXPECT_EQ(LinuxInputMethodControl::listsContextOf(listing, c.program), c.has);
        EXPECT_EQ(LinuxInputMethodControl::listsFocusedContextOf(listing, c.program), c.focused);
    }
    EXPECT_FALSE(LinuxInputMethodControl::listsContextOf(QString(), u"pictokey"_s));
}

} // namespace
} // namespace pictokey::testing
