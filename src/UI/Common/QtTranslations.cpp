#include "UI/Common/QtTranslations.h"

#include "Data/AppLocalization.h"
#include "Foundation/Log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace pictokey {

QtTranslations::QtTranslations(AppLocalization& localization, QString folder)
    : folder_(folder.isEmpty() ? defaultFolder() : std::move(folder))
{
    connect(&localization, &AppLocalization::localeChanged, this, &QtTranslations::apply);
    apply(localization.locale());
}

QtTranslations::~QtTranslations()
{
    if (translator_)
        QCoreApplication::removeTranslator(translator_.get());
}

QString QtTranslations::defaultFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

std::optional<QString> QtTranslations::fileFor(const QLocale& locale, const QString& folder)
{
    // Qt's source texts are English.
    if (locale.language() == QLocale::English)
        return std::nullopt;
    // The locale's own names first ("zh_Hant_TW", "zh_TW", ...), as QTranslator looks them up.
    for (QString name : locale.uiLanguages()) {
        name.replace(u'-', u'_');
        const QString path = folder + u"/qtbase_"_s + name + u".qm"_s;
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

void QtTranslations::apply(const QLocale& locale)
{
    const std::optional<QString> file = fileFor(locale, folder_);
    if (file == installed_)
        return;
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }
    installed_.reset();
    if (!file)
        return;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(*file)) {
        Log(u"localization"_s).write(u"qt-translations-unreadable"_s);
        return;
    }
    QCoreApplication::installTranslator(translator.get());
    translator_ = std::move(translator);
    installed_ = file;
}

} // namespace pictokey
