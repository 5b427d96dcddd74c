#pragma once
#include <QByteArray>
#include <QHash>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

class QProcessEnvironment;

namespace pictokey {

class Bundle;

// The interface language the user chose; stored as its identifier string.
enum class AppLanguage { System, TraditionalChinese, English };

inline constexpr std::array<AppLanguage, 3> allAppLanguages{AppLanguage::System, AppLanguage::TraditionalChinese,
                                                            AppLanguage::English};

QString toString(AppLanguage language);                                // "system", "zh-Hant", "en"
std::optional<AppLanguage> appLanguageFromString(const QString& text); // any other text: none

// The localization to use ("en" or "zh-Hant") for a language and the user's ordered
// preferred languages (BCP-47 tags such as "zh-Hant-TW" or "en-US").
QString resolvedIdentifier(AppLanguage language, const QStringList& preferredLanguages);

// The user's preferred languages as BCP-47 tags, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
QStringList preferredLanguages(const QProcessEnvironment& environment);
QStringList systemPreferredLanguages();
// "zh_TW.UTF-8" -> "zh-Hant-TW", "en_US" -> "en-US"; empty for "C", "POSIX" or nonsense.
QString bcp47FromPosixLocale(const QString& posixLocale);

// The locale every view formats with; views redraw when it is assigned.
class AppLocalization : public QObject {
    Q_OBJECT
    Q_PROPERTY(QLocale locale READ locale WRITE setLocale NOTIFY localeChanged)

public:
    explicit AppLocalization(QObject* parent = nullptr);
    static AppLocalization& shared();

    QLocale locale() const { return locale_; }
    // Every assignment is announced, an equal locale included, so observers always look texts up again.
    void setLocale(const QLocale& locale);

    static QLocale localeForIdentifier(const QString& identifier);

signals:
    void localeChanged(const QLocale& locale);

private:
    QLocale locale_;
};

} // namespace pictokey
