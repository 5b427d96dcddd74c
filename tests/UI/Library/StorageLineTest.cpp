// Both windows on a defaults file that takes no write, and on a library this version could not read:
// the file stays as it was, and the library window and the settings page say so in a line that
// lasts while anything is unsaved, from the moment they are made.
#include "Support/DefaultsFileCases.h"
#include "UI/Common/StorageLine.h"
#include "UI/Library/LibraryTestSupport.h"
#include "UI/Library/PickerView.h"
#include "UI/Settings/SettingsViewModel.h"

#include "Data/AppLocalization.h"

#include <QApplication>
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

class StorageLineTest : public LibraryFixture {
public:
    using LibraryFixture::clock;
    using LibraryFixture::desktop;
    using LibraryFixture::environment;
    using LibraryFixture::resourceItems;
    using LibraryFixture::status;
};

// The library window's and the settings page's stores, all on one defaults file.
struct Windows {
    Windows(StorageLineTest& fixture, KeyValueStore& defaults)
        : preferences(defaults),
          library(defaults,
                  [&] {
                      LibraryStore::Environment environment;
                      environment.clock = &fixture.clock;
                      environment.pasteboard = fixture.desktop.platform()->facilities().pasteboard;
                      return environment;
                  }()),
          catalog(library, preferences, fixture.resourceItems())
    {
        PickerViewModel::Environment environment = fixture.environment();
        environment.library = &library;
        environment.catalog = &catalog;
        picker = std::make_unique<PickerViewModel>(environment, PickerViewModel::Inputs{});
        settings = std::make_unique<SettingsViewModel>(
            SettingsViewModel::Environment{&preferences, fixture.status.get(), nullptr, false});
    }

    AppPreferences preferences;
    LibraryStore library;
    EmojiCatalog catalog;
    std::unique_ptr<PickerViewModel> picker;
    std::unique_ptr<SettingsViewModel> settings;
};

} // namespace

TEST_F(StorageLineTest, EveryFailureKindLeavesTheFileAndBothWindowsKeepSayingSo)
{
    DefaultsFolder files;
    const EmojiItem grinning = catalog->builtInItems().constFirst();
    for (const DefaultsFileCase& c : failingDefaultsFiles()) {
        SCOPED_TRACE(c.name);
        files.reset();
        c.make(files);
        const PathSnapshot before(files.path);
        const QStringList entriesBefore = files.entries();
        {
            SettingsKeyValueStore defaults(files.path, c.options);
            Windows windows(*this, defaults);

            // The preferences are written back as they load: the settings page says at once that they
            // were not stored, and a file left alone shows in the library window before any change.
            EXPECT_FALSE(windows.preferences.unsavedKeys().isEmpty());
            ASSERT_TRUE(windows.settings->storageLine().has_value());
            EXPECT_EQ(windows.picker->storageLine().has_value(), c.refusal.has_value());
            if (c.refusal) {
                EXPECT_TRUE(windows.settings->storageLine()->contains(files.path));
                EXPECT_TRUE(windows.picker->storageLine()->contains(files.path));
            }

            int announced = 0;
            QObject::connect(windows.picker.get(), &PickerViewModel::storageChanged, [&] { ++announced; });
            windows.picker->copy(grinning);
            EXPECT_EQ(windows.picker->feedback(), L10n::tr(u"已複製 %@。"_s, grinning.title));
            EXPECT_EQ(windows.library.unsavedKeys(), (QStringList{LibraryStore::stateKey, LibraryStore::recentKey}));
            EXPECT_EQ(announced, 2); // one for each key that went unsaved
            ASSERT_TRUE(windows.picker->storageLine().has_value());
            EXPECT_TRUE(windows.picker->storageLine()->contains(files.path));

            // It lasts: later changes, refused too, leave it standing.
            windows.picker->copy(grinning);
            EXPECT_TRUE(windows.picker->storageLine().has_value());
            EXPECT_EQ(windows.library.usage(grinning.id).copies, 2);
        }
        EXPECT_TRUE(PathSnapshot(files.path) == before);
        EXPECT_EQ(files.entries(), entriesBefore);
    }
}

TEST_F(StorageLineTest, TheLibraryWindowShowsTheLineWhenItIsMadeAndUntilAWriteWorks)
{
    MemoryKeyValueStore refusing;
    refusing.setRefusesWrites(true);
    Windows windows(*this, refusing);
    windows.picker->copy(catalog->builtInItems().constFirst());
    ASSERT_TRUE(windows.picker->storageLine().has_value());

    // A window opened later shows it from the start.
    AppLocalization localization;
    PickerViewModel::Environment env = environment();
    env.library = &windows.library;
    env.catalog = &windows.catalog;
    PickerView view(env, PickerViewModel::Inputs{}, localization);
    EXPECT_TRUE(view.storageLine()->isVisibleTo(&view));
    EXPECT_EQ(view.storageLine()->label()->text(), *windows.picker->storageLine());
    // The settings section shows the settings page's own line instead.
    view.model().setSection(LibrarySection::Settings);
    EXPECT_FALSE(view.storageLine()->isVisibleTo(&view));
    view.model().setSection(LibrarySection::Recent);

    refusing.setRefusesWrites(false);
    windows.picker->copy(catalog->builtInItems().constFirst());
    EXPECT_FALSE(windows.picker->storageLine().has_value());
    EXPECT_FALSE(view.storageLine()->isVisibleTo(&view));
}

TEST_F(StorageLineTest, TheLibraryWindowSaysWhereAnUnreadableLibraryWasKept)
{
    DefaultsFolder files;
    ASSERT_TRUE(writeWholeFile(files.path, "[General]\npersonalLibraryV1={\"expressions\":[{\"title\":\"old\"}]}\n"));
    SettingsKeyValueStore defaults(files.path);
    Windows windows(*this, defaults);
    EXPECT_EQ(windows.picker->storageLine(), std::nullopt);

    windows.picker->copy(catalog->builtInItems().constFirst());
    const QString sideKey = windows.library.setAsideKeys().value(0);
    ASSERT_TRUE(sideKey.startsWith(u"personalLibraryV1.unreadable-"_s));
    EXPECT_EQ(windows.picker->storageLine(),
              L10n::tr(u"先前無法讀取的資料庫已原樣保留為「%@」，位於 %@。"_s, sideKey, files.path));
    useLanguage(u"en"_s);
    EXPECT_TRUE(windows.picker->storageLine()->contains(u"kept"_s));
}

// For people to look at: the library window and its settings section on a read-only folder, and the
// line about a library kept aside, in both languages.
TEST_F(StorageLineTest, TheLinesAreSavedForPeopleInBothLanguages)
{
    const QString folder = QDir::current().absoluteFilePath(u"screenshots"_s);
    QDir().mkpath(folder);
    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        useLanguage(language);
        AppLocalization localization;
        localization.setLocale(AppLocalization::localeForIdentifier(language));
        DefaultsFolder files;
        ASSERT_TRUE(
            writeWholeFile(files.path, "[General]\npersonalLibraryV1={\"expressions\":[{\"title\":\"old\"}]}\n"));
        for (const bool readOnly : {true, false}) {
            if (readOnly)
                ::chmod(QFile::encodeName(files.folder).constData(), 0555);
            else
                files.makeWritable();
            SettingsKeyValueStore defaults(files.path);
            Windows windows(*this, defaults);
            windows.picker->copy(catalog->builtInItems().constFirst());
            PickerViewModel::Environment env = environment();
            env.library = &windows.library;
            env.catalog = &windows.catalog;
            env.reduceMotion = true;
            PickerView view(env, PickerViewModel::Inputs{}, localization);
            view.resize(940, 610);
            view.show();
            // Laid out again after the refresh, or the grab shows the rows squeezed mid-layout.
            const auto settle = [&view] {
                QApplication::processEvents();
                view.refreshNow();
                QApplication::processEvents();
            };
            settle();
            ASSERT_TRUE(view.storageLine()->isVisible());
            const QString name = readOnly ? u"read-only"_s : u"set-aside"_s;
            EXPECT_TRUE(view.grab().save(u"%1/storage-%2-%3-library.png"_s.arg(folder, language, name)));
            if (readOnly) {
                view.model().setSection(LibrarySection::Settings);
                settle();
                EXPECT_TRUE(view.grab().save(u"%1/storage-%2-%3-settings.png"_s.arg(folder, language, name)));
            }
        }
    }
}
