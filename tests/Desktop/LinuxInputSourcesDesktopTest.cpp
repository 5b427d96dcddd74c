// The input sources keep the keymap, the layouts and the current group until
// XKB reports a change, and follow whether Fcitx 5 runs from the session bus's
// signals; each kept answer goes when what it describes changes.
#include "DesktopFixture.h"

#include "Platform/Linux/LinuxInputSources.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <atomic>
#include <dbus/dbus.h>
#include <thread>

namespace pictokey::testing {
namespace {

bool setLayouts(const QString& layouts)
{
    QProcess process;
    process.start(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), layouts});
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Fcitx 5's controller as this test serves it on the session bus, from a thread of its own.
class StandInFcitx {
public:
    explicit StandInFcitx(QByteArray inputMethod) : inputMethod_(std::move(inputMethod))
    {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
        if (connection_) {
            dbus_connection_set_exit_on_disconnect(connection_, FALSE);
            owned_ = dbus_bus_request_name(connection_, "org.fcitx.Fcitx5", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error)
                == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
        }
        dbus_error_free(&error);
        if (owned_)
            thread_ = std::thread([this] { serve(); });
    }
    ~StandInFcitx()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    bool owned() const { return owned_; }
    int calls() const { return calls_; }
    // Frozen, it takes the calls and answers none (a hung Fcitx); `asked` counts them all.
    void setFrozen(bool frozen) { frozen_ = frozen; }
    int asked() const { return asked_; }

private:
    void serve()
    {
        while (!stop_ && dbus_connection_read_write(connection_, 20)) {
            while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                DBusMessage* reply = nullptr;
                if (dbus_message_has_interface(message, "org.fcitx.Fcitx.Controller1"))
                    ++asked_;
                if (frozen_) {
                    dbus_message_unref(message);
                    continue;
                }
                if (dbus_message_is_method_call(message, "org.fcitx.Fcitx.Controller1", "CurrentInputMethod")) {
                    reply = dbus_message_new_method_return(message);
                    const char* name = inputMethod_.constData();
                    dbus_message_append_args(reply, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
                } else if (dbus_message_is_method_call(message, "org.fcitx.Fcitx.Controller1", "State")) {
                    reply = dbus_message_new_method_return(message);
                    const dbus_int32_t active = 2;
                    dbus_message_append_args(reply, DBUS_TYPE_INT32, &active, DBUS_TYPE_INVALID);
                }
                if (reply) {
                    ++calls_;
                    dbus_connection_send(connection_, reply, nullptr);
                    dbus_message_unref(reply);
                }
                dbus_message_unref(message);
            }
        }
        // Gone from the bus before the test looks again.
        DBusError error;
        dbus_error_init(&error);
        dbus_bus_release_name(connection_, "org.fcitx.Fcitx5", &error);
        dbus_error_free(&error);
        dbus_connection_flush(connection_);
    }

    QByteArray inputMethod_;
    DBusConnection* connection_ = nullptr;
    bool owned_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> calls_{0};
    std::atomic<int> asked_{0};
    std::atomic<bool> frozen_{false};
    std::thread thread_;
};

class LinuxInputSourcesDesktopTest : public DesktopTest<> {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        sources = std::dynamic_pointer_cast<LinuxInputSources>(platform->facilities().inputSources);
        ASSERT_TRUE(sources);
    }

    QString current() { return sources->currentKeyboardInputSource().value_or(InputSource()).identifier; }

    std::shared_ptr<LinuxInputSources> sources;
};

TEST_F(LinuxInputSourcesDesktopTest, TheKeptLayoutGroupAndKeymapFollowTheServersChanges)
{
    struct Restore {
        ~Restore() { setLayouts(QStringLiteral("us")); }
    } restore;
    ASSERT_TRUE(setLayouts(QStringLiteral("us,de")));
    ASSERT_TRUE(waitFor([&] { return current() == QStringLiteral("com.apple.keylayout.US"); }, 3.0));
    EXPECT_EQ(sources->translateKey(KeyCode::Y, 0), QStringLiteral("y"));

    // Asked again with nothing changed: no request to the server.
    const uint64_t requests = sources->requestCount();
    EXPECT_EQ(current(), QStringLiteral("com.apple.keylayout.US"));
    EXPECT_EQ(sources->translateKey(KeyCode::Y, 0), QStringLiteral("y"));
    EXPECT_EQ(sources->requestCount(), requests);

    // Another client switches the group: the German layout, whose Y position types z.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    XkbLockGroup(display, XkbUseCoreKbd, 1);
    XFlush(display);
    EXPECT_TRUE(waitFor([&] { return current() == QStringLiteral("org.xkb.keylayout.de"); }, 3.0))
        << current().toStdString();
    EXPECT_EQ(sources->translateKey(KeyCode::Y, 0), QStringLiteral("z"));
    XkbLockGroup(display, XkbUseCoreKbd, 0);
    XFlush(display);
    EXPECT_TRUE(waitFor([&] { return current() == QStringLiteral("com.apple.keylayout.US"); }, 3.0));
    XCloseDisplay(display);

    // A new keymap altogether: its layouts and keys, not the kept ones.
    ASSERT_TRUE(setLayouts(QStringLiteral("fr")));
    EXPECT_TRUE(waitFor([&] { return current() == QStringLiteral("org.xkb.keylayout.fr"); }, 3.0))
        << current().toStdString();
    EXPECT_EQ(sources->translateKey(KeyCode::Q, 0), QStringLiteral("a"));
}

TEST_F(LinuxInputSourcesDesktopTest, FcitxIsFollowedAsItComesAndGoesOnTheSessionBus)
{
    ASSERT_TRUE(waitFor([&] { return current() == QStringLiteral("com.apple.keylayout.US"); }, 3.0));
    EXPECT_EQ(sources->isInputMethodActive(), std::nullopt);
    {
        StandInFcitx fcitx("pinyin");
        ASSERT_TRUE(fcitx.owned());
        EXPECT_TRUE(waitFor([&] { return current() == QStringLiteral("org.fcitx.inputmethod.pinyin"); }, 3.0))
            << current().toStdString();
        EXPECT_FALSE(sources->currentKeyboardInputSource().value_or(InputSource()).isKeyboardLayout());
        EXPECT_EQ(sources->isInputMethodActive(), std::optional<bool>(true));
        // One call to Fcitx for each answer, nothing more.
        const int calls = fcitx.calls();
        current();
        EXPECT_EQ(fcitx.calls(), calls + 1);
    }
    // It left the bus: the layout again, without waiting on a call to a name nobody owns.
    EXPECT_TRUE(waitFor([&] { return current() == QStringLiteral("com.apple.keylayout.US"); }, 3.0))
        << current().toStdString();
    EXPECT_EQ(sources->isInputMethodActive(), std::nullopt);

    // Back again with a keyboard engine, or with no input context focused (no name): still the layout.
    for (const QByteArray& method : {QByteArray("keyboard-us"), QByteArray()}) {
        SCOPED_TRACE(method.isEmpty() ? "no name" : method.constData());
        StandInFcitx fcitx(method);
        ASSERT_TRUE(fcitx.owned());
        EXPECT_TRUE(waitFor(
            [&] {
                const QString answer = current();
                return fcitx.calls() > 0 && answer == QStringLiteral("com.apple.keylayout.US");
            },
            3.0))
            << current().toStdString();
    }
}

TEST_F(LinuxInputSourcesDesktopTest, AFrozenFcitxCostsOneTimeOutThenTheLastAnswerStandsForAWhile)
{
    StandInFcitx fcitx("pinyin");
    ASSERT_TRUE(fcitx.owned());
    const QString pinyin = QStringLiteral("org.fcitx.inputmethod.pinyin");
    ASSERT_TRUE(waitFor([&] { return current() == pinyin; }, 3.0)) << current().toStdString();
    ASSERT_EQ(sources->isInputMethodActive(), std::optional<bool>(true));

    fcitx.setFrozen(true);
    const int asked = fcitx.asked();
    // The call that times out answers what was known; the polls after it ask nothing.
    EXPECT_EQ(current(), pinyin);
    EXPECT_EQ(fcitx.asked(), asked + 1);
    for (int poll = 0; poll < 5; ++poll) {
        EXPECT_EQ(current(), pinyin);
        EXPECT_EQ(sources->isInputMethodActive(), std::optional<bool>(true));
    }
    EXPECT_EQ(fcitx.asked(), asked + 1) << "a poll during the rest waited on Fcitx";

    // After the rest it is asked again, and once it answers it is followed as before.
    EXPECT_TRUE(waitFor([&] { return current() == pinyin && fcitx.asked() > asked + 1; }, 3.0));
    fcitx.setFrozen(false);
    const int calls = fcitx.calls();
    EXPECT_TRUE(waitFor([&] { return current() == pinyin && fcitx.calls() > calls; }, 3.0));
}

} // namespace
} // namespace pictokey::testing
