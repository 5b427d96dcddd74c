#pragma once
#include <QLocale>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QTranslator;

namespace pictokey {

class AppLocalization;

// Qt's own texts (the file dialogs, the standard buttons of a message box) in the interface
// language: the system's Qt translations for Traditional Chinese, none for English, switched
// whenever the interface language changes.
class QtTranslations final : public QObject {
    Q_OBJECT
public:
    // `folder`: where the Qt translation files are (Qt's own translations folder when empty).
    explicit QtTranslations(AppLocalization& localization, QString folder = {});
    ~QtTranslations() override;

    // The translation file for a locale in `folder`; none for English or when the system has none.
    static std::optional<QString> fileFor(const QLocale& locale, const QString& folder);
    static QString defaultFolder();
    // The file installed now; none while Qt speaks English.
    const std::optional<QString>& installedFile() const { return installed_; }

private:
    void apply(const QLocale& locale);

    QString folder_;
    std::unique_ptr<QTranslator> translator_;
    std::optional<QString> installed_;
};

} // namespace pictokey
