// The settings page offscreen: the order of its elements, keyboard reach, the custom trigger by keys, the
// language switch, application icons, and screenshots in both languages.
#include "UI/Settings/SettingsView.h"

#include "Support/QStringPrinter.h"
#include "UI/Common/PaletteCheck.h"
#include "UI/Common/Style.h"
#include "UI/Settings/AppInfoFooter.h"
#include "UI/Settings/SettingsKit.h"
#include "UI/Shell/QtApplicationControl.h"
#include "UI/Settings/SettingsTestSupport.h"
#include "UI/Settings/ShortcutPermissionCard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace pictokey::testing {
namespace {

class SettingsViewTest : public SettingsFixture {
protected:
    std::unique_ptr<SettingsView> makeView(bool isPreview = false)
    {
        auto view = std::make_unique<SettingsView>(viewEnvironment(isPreview));
        view->resize(720, 900);
        view->show();
        QApplication::setActiveWindow(view.get());
        settle();
        return view;
    }

    static void screenshot(QWidget& view, const QString& name)
    {
        const QString folder = QDir::current().absoluteFilePath(u"screenshots"_s);
        QDir().mkpath(folder);
        // The whole page, not only what the scroll area shows.
        auto* page = static_cast<SettingsView&>(view).page();
        page->adjustSize();
        page->grab().save(folder + u"/settings-"_s + name + u".png"_s);
    }

    // Every text the page shows a person: labels, buttons, fields, tooltips and accessible names.
    static QStringList shownTexts(QWidget& root)
    {
        QStringList texts;
        for (QWidget* widget : root.findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(&root))
                continue;
            if (auto* label = qobject_cast<QLabel*>(widget))
                texts << label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                texts << button->text();
            if (auto* field = qobject_cast<QLineEdit*>(widget))
                texts << field->placeholderText();
            if (auto* combo = qobject_cast<QComboBox*>(widget)) {
                for (int i = 0; i < combo->count(); ++i)
                    texts << combo->itemText(i);
            }
            texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
        }
        texts.removeAll(QString());
        return texts;
    }

    static bool hasCJK(const QString& text)
    {
        for (const char32_t c : text.toUcs4()) {
            if ((c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF)
                || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF))
                return true;
        }
        return false;
    }
};

TEST_F(SettingsViewTest, ThePermissionCardIsFifthWhileSomethingIsMissingAndAfterTheWebsitesOnceAllIsWell)
{
    status = makeStatus(false, true, false, false);
    auto view = makeView();
    QStringList elements = view->visibleElements();
    ASSERT_GE(elements.size(), 6);
    EXPECT_EQ(elements[4], u"settings.permissionSlot.upper"_s);
    EXPECT_EQ(elements[5], u"settings.practice"_s);
    EXPECT_FALSE(elements.contains(u"settings.permissionSlot.lower"_s));
    screenshot(*view, u"gap-zh"_s);

    controlGranted = true;
    status->refresh();
    status->setKeyboardReady(true);
    queue.runUntilIdle();
    settle();
    elements = view->visibleElements();
    EXPECT_FALSE(elements.contains(u"settings.permissionSlot.upper"_s));
    EXPECT_EQ(elements.indexOf(u"settings.permissionSlot.lower"_s), elements.indexOf(u"settings.websites"_s) + 1);
    ASSERT_NE(view->permissionCard(), nullptr);
    EXPECT_FALSE(view->permissionCard()->model().expanded()); // a fresh card in its new place
    screenshot(*view, u"well-zh"_s);

    auto preview = makeView(true);
    elements = preview->visibleElements();
    EXPECT_EQ(elements[4], u"settings.permissionSlot.upper"_s);
    EXPECT_EQ(preview->permissionCard(), nullptr);
    EXPECT_FALSE(elements.contains(u"settings.permissionSlot.lower"_s));
}

TEST_F(SettingsViewTest, TabReachesEveryControlAndArrowsMoveAlongTheChipsAndTones)
{
    auto view = makeView();
    QSet<QWidget*> controls;
    for (QWidget* widget : view->page()->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget)
            || qobject_cast<QComboBox*>(widget);
        if (control && widget->isVisibleTo(view->page()) && widget->isEnabled()
            && !qobject_cast<QLineEdit*>(widget->parentWidget()))
            controls.insert(widget);
    }
    ASSERT_GT(controls.size(), 20);

    // The trigger row is rebuilt with a custom chip, so a row made later must still be reached in its place.
    view->model().openCustomTrigger();
    view->customTriggerField()->setText(u";"_s);
    view->model().setCustomTrigger(u";"_s);
    view->model().applyCustomTrigger();
    settle();
    controls.clear();
    for (QWidget* widget : view->page()->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget)
            || qobject_cast<QComboBox*>(widget);
        if (control && widget->isVisibleTo(view->page()) && widget->isEnabled()
            && !qobject_cast<QLineEdit*>(widget->parentWidget()))
            controls.insert(widget);
    }

    view->page()->findChild<QAbstractButton*>(u"settings.appearance.system"_s)->setFocus();
    QSet<QWidget*> reached;
    int lastY = -1;
    for (int i = 0; i < 200 && !reached.contains(controls); ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        reached.insert(focused);
        // Down the page as it reads: no control comes before one higher up.
        const int y = focused->mapTo(view->page(), focused->rect().center()).y();
        if (controls.contains(focused)) {
            EXPECT_GE(y, lastY - 2) << focused->objectName().toStdString();
            lastY = y;
        }
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    for (QWidget* control : controls)
        EXPECT_TRUE(reached.contains(control))
            << control->objectName().toStdString() << " " << control->metaObject()->className();

    // Right and Left walk the chips, then the tones.
    auto chips = view->page()->findChildren<QAbstractButton*>(u"settings.chip"_s);
    ASSERT_EQ(chips.size(), 4);
    std::sort(chips.begin(), chips.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    chips[0]->setFocus();
    QTest::keyClick(chips[0], Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), chips[1]);
    // Space chooses the chip, which keeps the focus and is announced as selected.
    QTest::keyClick(chips[1], Qt::Key_Space);
    settle();
    EXPECT_EQ(preferences->state().triggerSymbol, u"'"_s);
    EXPECT_EQ(QApplication::focusWidget(), chips[1]);
    EXPECT_EQ(chips[1]->accessibleDescription(), u"已選取"_s);
    EXPECT_EQ(chips[3]->accessibleDescription(), u"未選取"_s);
    QTest::keyClick(chips[1], Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), chips[0]);
    auto* tone = view->page()->findChild<QAbstractButton*>(u"settings.tone.light"_s);
    ASSERT_NE(tone, nullptr);
    tone->setFocus();
    QTest::keyClick(tone, Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), u"settings.tone.mediumLight"_s);
}

TEST_F(SettingsViewTest, TheCustomTriggerIsTypedAppliedWithReturnAndClosedWithEscape)
{
    auto view = makeView();
    auto* open = view->page()->findChild<QAbstractButton*>(u"settings.customTriggerOpen"_s);
    ASSERT_NE(open, nullptr);
    open->setFocus();
    QTest::keyClick(open, Qt::Key_Space);
    settle();
    QLineEdit* field = view->customTriggerField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(field, u"a"_s);
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_FALSE(view->triggerErrorLabel()->isHidden());
    ASSERT_EQ(view->customTriggerField(), field); // a refused symbol keeps the field and its text
    EXPECT_EQ(field->text(), u"a"_s);

    field->clear();
    QTest::keyClicks(field, u";"_s);
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(preferences->state().triggerSymbol, u";"_s);
    EXPECT_EQ(view->customTriggerField(), nullptr);
    EXPECT_TRUE(view->triggerErrorLabel()->isHidden());
    EXPECT_EQ(view->page()->findChildren<QAbstractButton*>(u"settings.chip"_s).size(), 4);

    open = view->page()->findChild<QAbstractButton*>(u"settings.customTriggerOpen"_s);
    open->click();
    settle();
    field = view->customTriggerField();
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, u"/"_s);
    QTest::keyClick(field, Qt::Key_Escape);
    settle();
    EXPECT_EQ(view->customTriggerField(), nullptr);
    EXPECT_EQ(preferences->state().triggerSymbol, u";"_s);
}

TEST_F(SettingsViewTest, ExclusionRowsShowTheDesktopsIconOrTheGenericSymbolAndNoticesStay)
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::red);
    desktop.system().setApplicationIcon(u"notion.id"_s, QIcon(pixmap));
    auto view = makeView();
    EXPECT_EQ(view->page()->findChildren<QLabel*>(u"settings.appIcon"_s).size(), 1);
    EXPECT_EQ(view->page()->findChildren<QLabel*>(u"settings.appIcon.generic"_s).size(), 2);

    view->domainField()->setFocus();
    QTest::keyClicks(view->domainField(), u"HTTPS://WWW.Example.COM/path?q"_s);
    QTest::keyClick(view->domainField(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(view->domainField()->text().isEmpty());
    EXPECT_EQ(view->noticeLabel()->text(), u"網站已加入停用清單。"_s);
    EXPECT_EQ(preferences->state().websites.last().id, u"www.example.com"_s);

    QTest::keyClicks(view->domainField(), u"not a domain"_s);
    QTest::keyClick(view->domainField(), Qt::Key_Return);
    EXPECT_EQ(view->domainField()->text(), u"not a domain"_s);
    EXPECT_EQ(view->noticeLabel()->text(), u"請輸入有效網域，例如 example.com 或 https://example.com。"_s);

    // A switch pressed from the keyboard stays the same widget, with the focus, once the preference follows.
    auto* toggle = view->page()->findChildren<QWidget*>(u"settings.websiteRow"_s).first()->findChild<QCheckBox*>();
    ASSERT_NE(toggle, nullptr);
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    settle();
    EXPECT_FALSE(preferences->state().websites.first().isEnabled);
    EXPECT_EQ(QApplication::focusWidget(), toggle);
    EXPECT_FALSE(toggle->isChecked());

    // Every preset application listed; removing one through its row's button.
    const auto rows = view->page()->findChildren<QWidget*>(u"settings.appRow"_s);
    ASSERT_EQ(rows.size(), 3);
    auto* remove = rows[0]->findChild<QAbstractButton*>();
    ASSERT_NE(remove, nullptr);
    const auto buttons = rows[0]->findChildren<QAbstractButton*>();
    buttons.last()->click();
    settle();
    EXPECT_EQ(preferences->state().apps.size(), 2);
}

TEST_F(SettingsViewTest, EnglishRedrawsThePageButTheLanguageNamesStayAndNoChineseIsLeft)
{
    auto view = makeView();
    QComboBox* language = view->languagePicker();
    EXPECT_EQ(language->objectName(), u"settings.language"_s);
    EXPECT_EQ(language->itemText(1), u"繁體中文"_s);
    EXPECT_EQ(language->itemText(2), u"English"_s);

    // The shell hears the choice and switches the texts; the page follows the locale.
    useLanguage(u"en"_s);
    language->setCurrentIndex(2);
    emit language->activated(2);
    EXPECT_EQ(preferences->language(), AppLanguage::English);
    AppLocalization::shared().setLocale(QLocale(u"en"_s));
    settle();
    EXPECT_EQ(language->itemText(0), u"System Language"_s);
    EXPECT_EQ(language->itemText(1), u"繁體中文"_s);
    EXPECT_EQ(language->itemText(2), u"English"_s);
    EXPECT_NE(view->footer()->versionLabel()->text().indexOf(u" ("_s), -1);

    QStringList chinese;
    for (const QString& text : shownTexts(*view->page())) {
        if (text != u"繁體中文"_s && hasCJK(text))
            chinese << text;
    }
    EXPECT_TRUE(chinese.isEmpty()) << chinese.join(u'\n').toStdString();
    screenshot(*view, u"well-en"_s);

    status->setKeyboardReady(false);
    settle();
    chinese.clear();
    for (const QString& text : shownTexts(*view->page())) {
        if (text != u"繁體中文"_s && hasCJK(text))
            chinese << text;
    }
    EXPECT_TRUE(chinese.isEmpty()) << chinese.join(u'\n').toStdString();
    screenshot(*view, u"gap-en"_s);
    AppLocalization::shared().setLocale(QLocale(u"zh_Hant"_s));
}

TEST_F(SettingsViewTest, AfterTheAppearanceTurnsDarkEveryColourAndSymbolIsTheNewPalettes)
{
    const QPalette before = QApplication::palette();
    for (const auto& [from, to] :
         {std::pair(QtApplicationControl::lightPalette(), QtApplicationControl::darkPalette()),
          std::pair(QtApplicationControl::darkPalette(), QtApplicationControl::lightPalette())}) {
        QApplication::setPalette(from);
        auto view = makeView();
        status->setKeyboardReady(false); // the permission card too
        settle();
        QApplication::setPalette(to);
        settle();
        // A card's subtitle takes the secondary colour of the palette now in force.
        const auto* heading = view->findChild<SettingsKit::Heading*>();
        ASSERT_TRUE(heading);
        EXPECT_EQ(heading->subtitleLabel()->palette().color(QPalette::WindowText),
                  Style::color(Style::Role::Secondary, to));
        EXPECT_EQ(heading->titleLabel()->palette().color(QPalette::WindowText), Style::color(Style::Role::Primary, to));
        const QStringList stale = staleColours(*view->page(), from);
        EXPECT_TRUE(stale.isEmpty()) << stale.join(u'\n').toStdString();
        screenshot(*view, to == QtApplicationControl::darkPalette() ? u"dark-after-light"_s : u"light-after-dark"_s);
    }
    QApplication::setPalette(before);
}

} // namespace
} // namespace pictokey::testing
