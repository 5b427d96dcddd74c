// The settings page's model: where the permission card stands, the order of every write, the trigger
// card and the exclusion cards.
#include "UI/Settings/SettingsViewModel.h"

#include "Platform/Sim/SimServices.h"
#include "Support/QStringPrinter.h"
#include "UI/Settings/SettingsTestSupport.h"

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

class SettingsViewModelTest : public SettingsFixture { };

TEST_F(SettingsViewModelTest, ThePermissionCardStandsAboveThePracticeCardOnlyWhileSomethingIsMissing)
{
    using Upper = SettingsViewModel::UpperSlot;
    struct Case {
        const char* what;
        bool preview, control, listen, requiresListen, ready;
        Upper upper;
        bool lower;
    };
    const Case cases[] = {
        {"all well", false, true, true, true, true, Upper::Nothing, true},
        {"accessibility missing", false, false, true, true, true, Upper::PermissionCard, false},
        {"input monitoring missing and required", false, true, false, true, true, Upper::PermissionCard, false},
        {"input monitoring missing but not required", false, true, false, false, true, Upper::Nothing, true},
        {"monitor not running", false, true, true, false, false, Upper::PermissionCard, false},
        {"preview, all well", true, true, true, false, true, Upper::PreviewHeading, false},
        {"preview, everything missing", true, false, false, true, false, Upper::PreviewHeading, false},
    };
    for (const Case& c : cases) {
        status = makeStatus(c.control, c.listen, c.requiresListen, c.ready);
        SettingsViewModel model(pageEnvironment(c.preview));
        EXPECT_EQ(model.upperSlot(), c.upper) << c.what;
        EXPECT_EQ(model.lowerSlotShowsCard(), c.lower) << c.what;
    }
}

TEST_F(SettingsViewModelTest, APreviewSaysSoInTheHeaderAndTheLoginLineWhateverIsStored)
{
    preferences->applyLoginPreference(); // a release build: the login item's own line
    ASSERT_FALSE(preferences->loginStatusText().isEmpty());
    SettingsViewModel release(pageEnvironment(false));
    SettingsViewModel preview(pageEnvironment(true));
    EXPECT_EQ(release.headerSubtitle(), u"打造適合你的 Pictokey 體驗，修改後自動儲存。"_s);
    EXPECT_EQ(preview.headerSubtitle(), u"設定會保留在預覽版中；背景快捷鍵目前使用上一版。"_s);
    EXPECT_EQ(release.loginStatusLine(), preferences->loginStatusText());
    EXPECT_EQ(preview.loginStatusLine(), L10n::tr(u"預覽版只保存選擇，不會加入 macOS 登入項目。"_s));

    // A line set in Chinese follows a later switch to English.
    const QString chinese = release.loginStatusLine();
    useLanguage(u"en"_s);
    EXPECT_EQ(release.loginStatusLine(), preferences->loginStatusText());
    EXPECT_EQ(release.loginStatusLine(), L10n::tr(u"已啟用登入時開啟。"_s));
    EXPECT_NE(release.loginStatusLine(), chinese);
}

TEST_F(SettingsViewModelTest, EachToggleStoresTheStateBeforeTheShellHearsOfIt)
{
    SettingsViewModel model(pageEnvironment());

    // Login: the state, then save, then the login item, which already finds the choice stored.
    model.setLaunchAtLogin(false);
    model.setLaunchAtLogin(true);
    EXPECT_EQ(loginItems->calls, (QStringList{u"register stored=on"_s}));
    EXPECT_TRUE(preferences->state().launchAtLogin);

    // Dock: the state, then save, then the mirror the shell follows.
    std::optional<bool> storedWhenMirrored;
    QObject::connect(preferences.get(), &AppPreferences::alwaysShowInDockChanged, [&] {
        storedWhenMirrored = AppPreferences::decode(*defaults.data(AppPreferences::storageKey))->alwaysShowInDock;
    });
    model.setAlwaysShowInDock(true);
    EXPECT_EQ(storedWhenMirrored, true);
    EXPECT_TRUE(preferences->alwaysShowInDock());
    EXPECT_TRUE(preferences->state().alwaysShowInDock);
}

TEST_F(SettingsViewModelTest, ChoosingWhatIsStoredWritesNothingExceptTheToneWhichSavesAgain)
{
    SettingsViewModel model(pageEnvironment());
    const int before = defaults.writeCount();
    model.chooseAppearance(preferences->appearance());
    model.chooseLanguage(preferences->language());
    EXPECT_EQ(defaults.writeCount(), before);

    model.chooseSkinTone(preferences->state().skinTone);
    EXPECT_EQ(defaults.writeCount(), before + 1);

    model.chooseAppearance(AppAppearanceMode::Dark);
    EXPECT_EQ(preferences->appearance(), AppAppearanceMode::Dark);
    EXPECT_EQ(defaults.writeCount(), before + 2);

    model.chooseSkinTone(SkinTone::MediumDark);
    const auto tones = model.toneButtons();
    ASSERT_EQ(tones.size(), 6);
    EXPECT_EQ(tones[4].accessibilityLabel, u"膚色：中深色"_s);
    EXPECT_EQ(tones[4].accessibilityValue, u"已選取"_s);
    EXPECT_EQ(tones[0].accessibilityValue, u"未選取"_s);
}

TEST_F(SettingsViewModelTest, AChoiceTheUserDefaultsRefuseIsReportedInALineThatLastsWhileItIsUnsaved)
{
    SettingsViewModel model(pageEnvironment());
    int changes = 0;
    QObject::connect(&model, &SettingsViewModel::changed, [&] { ++changes; });
    EXPECT_EQ(model.storageLine(), std::nullopt);
    defaults.setRefusesWrites(true);
    model.chooseSkinTone(SkinTone::Dark);
    EXPECT_EQ(preferences->state().skinTone, SkinTone::Dark); // in effect for this run
    EXPECT_EQ(model.storageLine(), u"設定無法儲存到這台電腦，下次開啟 Pictokey 時會恢復原本的選擇。"_s);
    EXPECT_GE(changes, 1);

    // Another action's notice does not replace it.
    model.setDomain(u"example.com"_s);
    model.addWebsite();
    EXPECT_TRUE(model.storageLine().has_value());

    // Once a write works again, the line goes.
    defaults.setRefusesWrites(false);
    model.chooseSkinTone(SkinTone::Light);
    EXPECT_TRUE(preferences->unsavedKeys().isEmpty());
    EXPECT_EQ(model.storageLine(), std::nullopt);
}

TEST_F(SettingsViewModelTest, SavingThatFailedAtStartUpShowsTheLineAsThePageIsMade)
{
    defaults.setRefusesWrites(true);
    preferences = std::make_unique<AppPreferences>(defaults); // its load writes the document back, refused
    ASSERT_FALSE(preferences->unsavedKeys().isEmpty());
    SettingsViewModel model(pageEnvironment());
    EXPECT_EQ(model.storageLine(), u"設定無法儲存到這台電腦，下次開啟 Pictokey 時會恢復原本的選擇。"_s);
}

TEST_F(SettingsViewModelTest, ReportingAProblemPassesTheThreeFactsAndNoCrashOffer)
{
    status = makeStatus(true, false, true, false);
    SettingsViewModel model(pageEnvironment());
    model.reportProblem();
    ASSERT_EQ(feedback.calls.size(), 1);
    EXPECT_EQ(feedback.calls[0], (RecordingFeedbackWindow::Call{false, true, false, false}));
}

TEST_F(SettingsViewModelTest, TheTriggerCardAppliesTrimmedSymbolsAndKeepsRefusedOnesInTheField)
{
    const QString refused = u"觸發符號只能是一個英文標點，例如 ; 或 /。"_s;
    struct Case {
        const char* what;
        QString typed;
        std::optional<QString> error;
        QString symbolAfter;
    };
    const Case cases[] = {
        {"empty", u""_s, refused, u":"_s},
        {"spaces around", u" ; "_s, std::nullopt, u";"_s},
        {"a tab around", u"\t/\t"_s, std::nullopt, u"/"_s},
        {"a letter", u"a"_s, refused, u":"_s},
        {"a digit", u"7"_s, refused, u":"_s},
        {"two symbols", u";;"_s, refused, u":"_s},
        {"full-width", u"\uFF1B"_s, refused, u":"_s},
        {"accented letter", u"é"_s, refused, u":"_s},
        {"a line break is not trimmed", u";\n"_s, refused, u":"_s},
    };
    for (const Case& c : cases) {
        preferences->setTriggerSymbol(u":"_s);
        SettingsViewModel model(pageEnvironment());
        model.openCustomTrigger();
        model.setCustomTrigger(c.typed);
        model.applyCustomTrigger();
        EXPECT_EQ(model.triggerError(), c.error) << c.what;
        EXPECT_EQ(preferences->state().triggerSymbol, c.symbolAfter) << c.what;
        EXPECT_EQ(model.editingCustomTrigger(), c.error.has_value()) << c.what;
        EXPECT_EQ(model.customTrigger(), c.error ? c.typed : QString()) << c.what;
    }
}

TEST_F(SettingsViewModelTest, ACustomSymbolBecomesAFourthChipThatStaysWhenAPresetIsChosen)
{
    SettingsViewModel model(pageEnvironment());
    auto selected = [&] {
        QStringList chips;
        for (const auto& chip : model.triggerChips())
            chips << (chip.selected ? u"[%1]"_s.arg(chip.symbol) : chip.symbol);
        return chips;
    };
    EXPECT_EQ(selected(), (QStringList{u"[:]"_s, u"'"_s, u"`"_s}));

    // A preset typed into the field selects the preset and stores no custom symbol.
    model.openCustomTrigger();
    model.setCustomTrigger(u"'"_s);
    model.applyCustomTrigger();
    EXPECT_EQ(selected(), (QStringList{u":"_s, u"[']"_s, u"`"_s}));
    EXPECT_TRUE(preferences->state().customTrigger.isEmpty());

    model.openCustomTrigger();
    model.setCustomTrigger(u";"_s);
    model.applyCustomTrigger();
    EXPECT_EQ(selected(), (QStringList{u":"_s, u"'"_s, u"`"_s, u"[;]"_s}));
    EXPECT_EQ(model.triggerCaption(), u"中文輸入時打「\uFF1B笑」也會出現候選；只有關鍵字比對到表情才會跳出。"_s);

    model.chooseTrigger(u":"_s);
    EXPECT_EQ(selected(), (QStringList{u"[:]"_s, u"'"_s, u"`"_s, u";"_s}));
    model.chooseTrigger(u";"_s);
    EXPECT_EQ(selected(), (QStringList{u":"_s, u"'"_s, u"`"_s, u"[;]"_s}));
    EXPECT_FALSE(model.editingCustomTrigger());
    EXPECT_EQ(model.triggerChips()[3].accessibilityLabel, u"觸發符號 ;"_s);
}

TEST_F(SettingsViewModelTest, AChipClearsTheTriggerErrorWhileEscapeKeepsIt)
{
    SettingsViewModel model(pageEnvironment());
    model.openCustomTrigger();
    model.setCustomTrigger(u"a"_s);
    model.applyCustomTrigger();
    ASSERT_TRUE(model.triggerError());

    model.cancelCustomTrigger();
    EXPECT_FALSE(model.editingCustomTrigger());
    EXPECT_TRUE(model.customTrigger().isEmpty());
    EXPECT_TRUE(model.triggerError()); // Escape leaves the error in place
    EXPECT_EQ(preferences->state().triggerSymbol, u":"_s);

    model.chooseTrigger(u"`"_s);
    EXPECT_FALSE(model.triggerError());
}

TEST_F(SettingsViewModelTest, AWebsiteIsAddedByItsHostAndARefusalKeepsTheTypedText)
{
    SettingsViewModel model(pageEnvironment());
    model.setDomain(u"HTTPS://WWW.Example.COM/path?q"_s);
    model.addWebsite();
    EXPECT_EQ(preferences->state().websites.last().id, u"www.example.com"_s);
    EXPECT_TRUE(model.domain().isEmpty());
    EXPECT_EQ(model.notice(), u"網站已加入停用清單。"_s);

    // Listed already, even switched off.
    preferences->setWebsiteEnabled(false, u"www.example.com"_s);
    model.setDomain(u"www.example.com"_s);
    model.addWebsite();
    EXPECT_EQ(model.notice(), u"這個網域已在清單內。"_s);
    EXPECT_EQ(model.domain(), u"www.example.com"_s);

    // Return in an empty field reaches the check although the button is disabled.
    const int count = int(preferences->state().websites.size());
    model.setDomain(u"  "_s);
    EXPECT_FALSE(model.canAddWebsite());
    model.addWebsite();
    EXPECT_EQ(model.notice(), u"請輸入有效網域，例如 example.com 或 https://example.com。"_s);
    EXPECT_EQ(preferences->state().websites.size(), count);

    model.setWebsiteEnabled(true, u"www.example.com"_s);
    EXPECT_TRUE(preferences->state().websites.last().isEnabled);
    model.removeWebsite(u"www.example.com"_s);
    EXPECT_EQ(preferences->state().websites.size(), count - 1);
}

TEST_F(SettingsViewModelTest, AddingAppsReportsTheCountKeepsEarlierNoticesAndNamesAnUnreadableApp)
{
    SimOpenPanel& panel = desktop.openPanel();
    panel.installApplication(u"/apps/a.desktop"_s, {u"org.example.A"_s, u"A"_s});
    panel.installApplication(u"/apps/b.desktop"_s, {u"org.example.B"_s, u"B"_s});
    SettingsViewModel model(pageEnvironment());

    panel.enqueueChoice({u"/apps/a.desktop"_s, u"/apps/b.desktop"_s});
    model.addApps();
    EXPECT_EQ(model.notice(), u"已加入 2 個 App。"_s);

    panel.enqueueCancel();
    model.addApps();
    EXPECT_EQ(model.notice(), u"已加入 2 個 App。"_s);

    panel.installApplication(u"/apps/c.desktop"_s, {u"org.example.C"_s, u"C"_s});
    panel.enqueueChoice({u"/apps/c.desktop"_s, u"/apps/unknown.bin"_s});
    model.addApps();
    EXPECT_EQ(model.notice(), u"無法辨識 unknown.bin 的 App 身分。"_s);
    EXPECT_EQ(preferences->state().apps.last().id, u"org.example.C"_s); // added before the failure

    model.setAppEnabled(false, u"org.example.C"_s);
    EXPECT_FALSE(preferences->state().apps.last().isEnabled);
    model.removeApp(u"org.example.C"_s);
    EXPECT_EQ(preferences->state().apps.last().id, u"org.example.B"_s);
}

} // namespace
} // namespace pictokey::testing
