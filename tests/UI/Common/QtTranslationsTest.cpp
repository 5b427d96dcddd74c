// Qt's own dialogs and buttons in the interface language, switching with it.
#include "UI/Common/QtTranslations.h"

#include "Data/AppLocalization.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

namespace {

QString cancelText()
{
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    return buttons.button(QDialogButtonBox::Cancel)->text();
}

QString lookInText()
{
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const auto* label = dialog.findChild<QLabel*>(u"lookInLabel"_s);
    return label ? label->text() : QString();
}

} // namespace

TEST(QtTranslations, QtsOwnTextsFollowTheInterfaceLanguage)
{
    AppLocalization localization;
    localization.setLocale(AppLocalization::localeForIdentifier(u"zh-Hant"_s));
    QtTranslations translations(localization);
    ASSERT_TRUE(translations.installedFile())
        << "no Qt translations in " << QtTranslations::defaultFolder().toStdString();
    EXPECT_TRUE(translations.installedFile()->endsWith(u"qtbase_zh_TW.qm"_s))
        << translations.installedFile()->toStdString();
    EXPECT_TRUE(cancelText().contains(u"取消"_s)) << cancelText().toStdString();
    EXPECT_FALSE(lookInText().isEmpty());
    EXPECT_FALSE(lookInText().contains(u"Look in"_s)) << lookInText().toStdString();

    localization.setLocale(AppLocalization::localeForIdentifier(u"en"_s));
    EXPECT_FALSE(translations.installedFile());
    EXPECT_EQ(cancelText().remove(u'&'), u"Cancel"_s);
    EXPECT_TRUE(lookInText().contains(u"Look in"_s));

    localization.setLocale(AppLocalization::localeForIdentifier(u"zh-Hant"_s));
    EXPECT_TRUE(cancelText().contains(u"取消"_s));
}

TEST(QtTranslations, NoFileForEnglishOrWhereTheSystemHasNone)
{
    EXPECT_FALSE(QtTranslations::fileFor(QLocale(u"en"_s), QtTranslations::defaultFolder()));
    EXPECT_FALSE(QtTranslations::fileFor(QLocale(u"zh_Hant"_s), u"/nonexistent"_s));
    EXPECT_TRUE(QtTranslations::fileFor(QLocale(u"zh_Hant"_s), QtTranslations::defaultFolder()));
}
