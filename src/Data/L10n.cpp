#include "Data/L10n.h"

#include "Foundation/Bundle.h"
#include "Foundation/Log.h"
#include "Foundation/StringsFile.h"

#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace L10n {

namespace {

// The opened localization folder: its "Localizable" table.
struct LanguageBundle {
    QHash<QString, QString> localizable;
};

struct State {
    std::mutex lock;
    QString identifier = u"zh-Hant"_s;
    std::shared_ptr<const LanguageBundle> languageBundle;
};

State& state()
{
    static State* const instance = new State(); // never destroyed: lookups may run during shutdown
    return *instance;
}

const Log& log()
{
    static const Log instance(u"localization"_s);
    return instance;
}

// The "<identifier>.lproj" folder of the bundle, with its "Localizable" table; none when the bundle
// has no such table.
std::shared_ptr<const LanguageBundle> openLanguageBundle(const QString& identifier, const Bundle& bundle)
{
    if (identifier.isEmpty() || identifier.contains(u'/') || identifier.startsWith(u'.'))
        return nullptr;
    const QString folder = identifier + u".lproj"_s;
    const std::optional<QByteArray> data = bundle.resourceData(u"Localizable"_s, u"strings"_s, folder);
    if (!data)
        return nullptr;
    auto languageBundle = std::make_shared<LanguageBundle>();
    QString error;
    if (std::optional<QHash<QString, QString>> rows = StringsFile::parse(*data, &error)) {
        languageBundle->localizable = std::move(*rows);
    } else {
        // A broken table shows the Chinese keys rather than half a translation.
        log().write(u"strings-table-unreadable"_s, {{u"identifier"_s, identifier}, {u"reason"_s, error}});
    }
    return languageBundle;
}

std::pair<QString, std::shared_ptr<const LanguageBundle>> current()
{
    State& s = state();
    std::lock_guard guard(s.lock);
    return {s.identifier, s.languageBundle};
}

QString lookUp(const QString& key)
{
    const std::shared_ptr<const LanguageBundle> languageBundle = current().second;
    if (!languageBundle)
        return key;
    return languageBundle->localizable.value(key, key);
}

} // namespace

void configure(const QString& identifier, const Bundle& bundle)
{
    std::shared_ptr<const LanguageBundle> languageBundle = openLanguageBundle(identifier, bundle);
    State& s = state();
    std::lock_guard guard(s.lock);
    s.identifier = identifier;
    s.languageBundle = std::move(languageBundle);
}

QString tr(const QString& key)
{
    // No formatting without arguments: a "%" in such a text is shown as it is.
    return lookUp(key);
}

QString trWithArguments(const QString& key, const QStringList& arguments)
{
    // Arguments are texts already, so the configured locale has nothing to format here.
    return format(lookUp(key), arguments);
}

bool isEnglish()
{
    return current().first == u"en"_s;
}

QString identifier()
{
    return current().first;
}

QString format(const QString& text, const QStringList& arguments)
{
    QString result;
    result.reserve(text.size());
    qsizetype next = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c != u'%' || i + 1 >= text.size()) {
            result += c;
            ++i;
            continue;
        }
        const QChar after = text[i + 1];
        if (after == u'%') {
            result += u'%';
            i += 2;
        } else if (after == u'@') {
            // A missing argument shows nothing rather than reading past the list.
            if (next < arguments.size())
                result += arguments[next];
            ++next;
            i += 2;
        } else {
            qsizetype j = i + 1;
            while (j < text.size() && text[j].isDigit() && text[j].unicode() < 0x80)
                ++j;
            if (j > i + 1 && j + 1 < text.size() && text[j] == u'$' && text[j + 1] == u'@') {
                const qsizetype index = text.mid(i + 1, j - i - 1).toLongLong() - 1;
                if (index >= 0 && index < arguments.size())
                    result += arguments[index];
                i = j + 2;
            } else {
                result += c;
                ++i;
            }
        }
    }
    return result;
}

} // namespace L10n

} // namespace pictokey
