#include "UI/Library/PickerView.h"

#include "Data/AppLocalization.h"
#include "Data/EmojiCatalog.h"
#include "UI/Library/ExpressionEditorView.h"
#include "UI/Library/LibraryGrids.h"
#include "UI/Library/LibrarySidebar.h"
#include "UI/Library/LibraryTestSupport.h"
#include "UI/Library/SymbolCategoryTabs.h"
#include "UI/Common/PaletteCheck.h"
#include "UI/Shell/QtApplicationControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace pictokey::testing;
using namespace Qt::StringLiterals;

namespace {

const QRegularExpression cjk(uR"([\p{Han}\p{Hiragana}\p{Katakana}\p{Hangul}\x{3000}-\x{303F}\x{FF00}-\x{FF60}])"_s);

const std::pair<LibrarySection::Value, const char*> sections[] = {
    {LibrarySection::Recent, "recent"},
    {LibrarySection::Emoji, "emoji"},
    {LibrarySection::GIF, "gif"},
    {LibrarySection::Kaomoji, "kaomoji"},
    {LibrarySection::Symbols, "symbols"},
    {LibrarySection::Combo, "combo"},
    {LibrarySection::Statistics, "statistics"},
    {LibrarySection::Settings, "settings"},
};

// The library window with a few own faces, GIFs and uses, in both languages.
class PickerViewScreensTest : public LibraryFixture {
protected:
    PickerViewScreensTest()
    {
        addExpression(u"開心小熊"_s, u"ʕ•ᴥ•ʔ♪"_s);
        addExpression(u"機器人"_s, u"[o_o]\n/||\\\n _/\\_"_s, EmojiItem::Kind::ASCII);
        QStringList files;
        for (const QString& name : {u"派對"_s, u"cat nap"_s, u"wave"_s})
            files << writeFile(name + u".gif"_s, tinyGIF());
        desktop.openPanel().enqueueChoice(files);
        library->importGIFs();
        for (const QString& value : {u"😂"_s, u"❤️"_s, u"👍"_s}) {
            const auto found = catalog->search(value, 1);
            if (!found.items.isEmpty())
                library->rememberRecent(found.items.first().id);
        }
    }

    std::unique_ptr<PickerView> makeView(const QString& language)
    {
        useLanguage(language);
        localization.setLocale(AppLocalization::localeForIdentifier(language));
        // Without motion the search capsule is at its full width when grabbed.
        PickerViewModel::Environment env = environment();
        env.reduceMotion = true;
        auto view = std::make_unique<PickerView>(env, PickerViewModel::Inputs{}, localization);
        view->resize(940, 610);
        view->show();
        settle(*view);
        return view;
    }

    static void settle(PickerView& view)
    {
        QApplication::processEvents();
        view.refreshNow();
        QApplication::processEvents();
    }

    static QString screenshotFolder()
    {
        QString folder = QDir::current().absoluteFilePath(u"screenshots"_s);
        QDir().mkpath(folder);
        return folder;
    }

    // Every text a person reads or hears on the widget, with where it came from.
    static QStringList visibleTexts(const QWidget& root)
    {
        QStringList texts;
        QList<const QWidget*> widgets{&root};
        for (const QWidget* child : root.findChildren<QWidget*>())
            widgets << child;
        for (const QWidget* widget : widgets) {
            if (widget->property("itemData").toBool())
                continue; // a name or keyword of the catalog or the user, not interface text
            const QString kind = QString::fromLatin1(widget->metaObject()->className());
            if (!widget->toolTip().isEmpty())
                texts << kind + u" tooltip: "_s + widget->toolTip();
            if (!widget->accessibleName().isEmpty())
                texts << kind + u" name: "_s + widget->accessibleName();
            if (!widget->accessibleDescription().isEmpty())
                texts << kind + u" description: "_s + widget->accessibleDescription();
            if (!widget->windowTitle().isEmpty() && widget->isWindow())
                texts << kind + u" title: "_s + widget->windowTitle();
            if (const auto* label = qobject_cast<const QLabel*>(widget))
                texts << kind + u" text: "_s + label->text();
            if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
                texts << kind + u" text: "_s + button->text();
            if (const auto* field = qobject_cast<const QLineEdit*>(widget))
                texts << kind + u" placeholder: "_s + field->placeholderText();
            if (const auto* sidebar = qobject_cast<const LibrarySidebar*>(widget)) {
                for (int row = 0; row < sidebar->model()->rowCount(); ++row)
                    texts << kind + u" row: "_s + sidebar->model()->index(row, 0).data().toString();
            }
        }
        return texts;
    }

    AppLocalization localization;
};

} // namespace

TEST_F(PickerViewScreensTest, EverySectionAndTheEditorAreSavedForPeopleInBothLanguages)
{
    const QString folder = screenshotFolder();
    for (const QString& language : {u"zh-Hant"_s, u"en"_s}) {
        auto view = makeView(language);
        for (const auto& [section, name] : sections) {
            view->model().setSection(section);
            settle(*view);
            EXPECT_TRUE(view->grab().save(u"%1/library-%2-%3.png"_s.arg(folder, language, QString::fromLatin1(name))));
        }
        view->model().setSection(LibrarySection::Emoji);
        view->model().setCategory(u"動物與自然"_s);
        view->model().setQuery(u"cat"_s);
        view->model().openSearch();
        queue.advance(0.2);
        settle(*view);
        EXPECT_TRUE(view->grab().save(u"%1/library-%2-emoji-search.png"_s.arg(folder, language)));

        // Sequences with a selector before a joiner, drawn whole in the cards and the inspector.
        view->model().closeSearch();
        view->model().setCategory(u"旗幟"_s);
        settle(*view);
        for (const EmojiItem& item : view->model().items()) {
            if (item.value == u"🏳️‍🌈"_s)
                view->model().setSelectedID(item.id);
        }
        settle(*view);
        EXPECT_TRUE(view->grab().save(u"%1/library-%2-emoji-flags.png"_s.arg(folder, language)));

        view->model().setSection(LibrarySection::Symbols);
        view->model().setSymbolCategory(SymbolLibraryCategory::Currency);
        settle(*view);
        EXPECT_TRUE(view->grab().save(u"%1/library-%2-symbols-currency.png"_s.arg(folder, language)));

        view->model().setSection(LibrarySection::Kaomoji);
        view->model().editExpression(library->state().expressions.at(1));
        settle(*view);
        ExpressionEditorView* editor = view->editor();
        ASSERT_TRUE(editor);
        editor->nameField()->clear();
        editor->save(); // disabled: nothing happens
        editor->nameField()->setText(u"x"_s);
        editor->valueField()->setPlainText(u"😀"_s);
        editor->save(); // refused: the message shows in red
        ASSERT_TRUE(editor->error());
        editor->adjustSize();
        EXPECT_TRUE(editor->grab().save(u"%1/library-%2-editor.png"_s.arg(folder, language)));
        editor->reject();
    }
}

TEST_F(PickerViewScreensTest, UnderEnglishNoLabelButtonTooltipPlaceholderOrNameHoldsChinese)
{
    installedViewers = {u"gucharmap"_s};
    auto view = makeView(u"en"_s);
    view->model().setFeedback(std::nullopt);
    for (const auto& [section, name] : sections) {
        view->model().setSection(section);
        view->model().openSearch();
        settle(*view);
        for (const QString& text : visibleTexts(*view))
            EXPECT_FALSE(text.contains(cjk)) << name << ": " << text.toStdString();
    }
    view->model().setSection(LibrarySection::Kaomoji);
    view->model().newExpression();
    settle(*view);
    ASSERT_TRUE(view->editor());
    for (const QString& text : visibleTexts(*view->editor()))
        EXPECT_FALSE(text.contains(cjk)) << "editor: " << text.toStdString();
    view->editor()->reject();

    // Computed keys have English rows too.
    QStringList computed;
    for (const auto& [section, name] : sections)
        computed << LibrarySection(section).title();
    computed << LibrarySection(LibrarySection::ASCII).title();
    for (const QString& category : PickerViewModel::sidebarCategories(EmojiCatalog::displayCategories()))
        computed << L10n::tr(category);
    for (const SymbolLibraryCategory category : SymbolLibraryCategory::allCases())
        computed << category.title();
    for (const QString& text : computed)
        EXPECT_FALSE(text.contains(cjk)) << text.toStdString();
}

TEST_F(PickerViewScreensTest, EverySectionTakesTheColoursOfAnAppearanceChosenWhileItIsOpen)
{
    const QPalette before = QApplication::palette();
    for (const auto& [from, to] :
         {std::pair(QtApplicationControl::lightPalette(), QtApplicationControl::darkPalette()),
          std::pair(QtApplicationControl::darkPalette(), QtApplicationControl::lightPalette())}) {
        for (const auto& [section, name] : sections) {
            QApplication::setPalette(from);
            auto view = makeView(u"zh-Hant"_s);
            view->model().setSection(section);
            view->model().setSelectedID(view->model().items().isEmpty() ? std::optional<QString>()
                                                                        : view->model().items().first().id);
            settle(*view);
            QApplication::setPalette(to);
            settle(*view);
            const QStringList stale = staleColours(*view, from);
            EXPECT_TRUE(stale.isEmpty()) << name << ":\n" << stale.join(u'\n').toStdString();
        }
    }
    QApplication::setPalette(before);
}
