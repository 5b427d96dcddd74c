#pragma once
// What the inline desktop tests share: an input method standing in as the current
// source, and a fixture that runs the delegate in this process with its keyboard
// monitor started, over one target editor. Include after <gtest/gtest.h> (X11's
// macros clash with names in GoogleTest).
#include "App/Shell/AppDelegate.h"
#include "App/Shell/ShortcutStatus.h"
#include "Data/AppLocalization.h"
#include "Data/AppPreferences.h"
#include "Data/EmojiCatalog.h"
#include "Data/LibraryStore.h"
#include "Foundation/KeyValueStore.h"
#include "Support/TempDir.h"
#include "UI/Inline/InlineCandidatePanel.h"

#include "KeyboardTestSupport.h"

namespace pictokey::testing {

// The desktop's facilities with an input method standing in as the current
// source (no input method engine runs here).
class InputMethodStandIn final : public InputSources {
public:
    explicit InputMethodStandIn(std::shared_ptr<InputSources> real) : real_(std::move(real)) { }
    std::optional<InputSource> currentKeyboardInputSource() override
    {
        return InputSource{QStringLiteral("org.fcitx.inputmethod.chewing"), InputSourceType::KeyboardInputMode,
                           QStringLiteral("Chewing"), false};
    }
    std::optional<InputSource> currentASCIICapableKeyboardLayout() override
    {
        return real_->currentASCIICapableKeyboardLayout();
    }
    std::optional<QString> translateKey(uint16_t keyCode, uint32_t modifiers,
                                        const std::optional<InputSource>& layout) override
    {
        return real_->translateKey(keyCode, modifiers, layout);
    }
    bool isSecureEventInputEnabled() override { return real_->isSecureEventInputEnabled(); }
    QStringList preferredLanguages() override { return real_->preferredLanguages(); }

private:
    std::shared_ptr<InputSources> real_;
};

class GrantedPermissions final : public PermissionStatusReading {
public:
    PermissionAccessSnapshot snapshot() const override
    {
        return {PermissionAuthorization::Granted, PermissionAuthorization::Granted};
    }
};

// The program's delegate made in this test process on a desktop: stores in memory, every permission granted,
// the real candidate panel, and its keyboard monitor started. It goes (endDelegate) before the desktop does.
class RunningDelegate {
protected:
    // The user types on that device (the program posts through the XTest one).
    explicit RunningDelegate(XKeyboard::Device device = XKeyboard::Device::XTest) : user(device) { }

    void makeDelegate(std::shared_ptr<Platform> on)
    {
        LibraryStore::Environment libraryEnvironment;
        libraryEnvironment.mediaFolder = temp.file(QStringLiteral("Media"));
        library = std::make_unique<LibraryStore>(defaults, libraryEnvironment);
        static const QList<EmojiItem> items = EmojiCatalog::readCatalogResource();
        catalog = std::make_unique<EmojiCatalog>(*library, preferences, items);
        ShortcutStatus::Environment statusEnvironment;
        statusEnvironment.reader = std::make_shared<GrantedPermissions>();
        statusEnvironment.preflight = [](const std::function<void()>& work) { work(); };
        status = std::make_unique<ShortcutStatus>(statusEnvironment);
        AppEnvironment environment;
        environment.platform = std::move(on);
        environment.preferences = &preferences;
        environment.library = library.get();
        environment.catalog = catalog.get();
        environment.shortcutStatus = status.get();
        environment.makeInlinePanel = [this]() -> std::unique_ptr<InlinePanel> {
            auto made = std::make_unique<InlineCandidatePanel>(status.get(), &AppLocalization::shared(), false);
            panel = made.get();
            return made;
        };
        delegate = AppDelegate::create(std::move(environment));
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(delegate->keyboardMonitor().start(false));
    }

    // The session's lease holds the key: the tap swallows it now, as the lease's own key rather than
    // under a whole-keyboard hold (a lease lapses 0.4 s after the pass that validated it, until the
    // next pass renews it).
    bool leaseHolds(int64_t keyCode, double seconds = 3.0)
    {
        return waitFor(
            [&] {
                const SwallowableKeys keys = delegate->keyboardMonitor().status().tapKeys;
                return !keys.allKeys && keys.contains(keyCode, 0);
            },
            seconds);
    }

    // The replacement is over: the keys held behind it went to the field, the Return hold is released
    // and the session has ended, so the next keys the test types reach the field as typed.
    bool replacementEnded(double seconds = 5.0)
    {
        return waitFor(
            [&] {
                const auto status = delegate->keyboardMonitor().status();
                return !status.keyHold && !status.returnHold && !delegate->inlineSession();
            },
            seconds);
    }

    void endDelegate()
    {
        if (delegate) {
            delegate->applicationWillTerminate();
            EXPECT_TRUE(waitFor([&] { return !delegate->keyboardMonitor().status().hasWorker; }, 5.0));
            delegate.reset();
        }
        KeyboardMonitor::setTriggerKeys(TriggerSet());
    }

    TempDir temp;
    XKeyboard user;
    MemoryKeyValueStore defaults;
    AppPreferences preferences{defaults};
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<EmojiCatalog> catalog;
    std::unique_ptr<ShortcutStatus> status;
    std::shared_ptr<AppDelegate> delegate;
    InlineCandidatePanel* panel = nullptr;
};

// The delegate is made by the test (makeDelegate) so that it can run on a changed platform.
class InlineDelegateTest : public EditorTest, protected RunningDelegate {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(user.ok());
    }

    void TearDown() override { endDelegate(); }
};

} // namespace pictokey::testing
