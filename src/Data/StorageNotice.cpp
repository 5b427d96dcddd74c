#include "Data/StorageNotice.h"

#include "Data/L10n.h"

using namespace Qt::StringLiterals;

namespace pictokey::StorageNotice {

namespace {

using Reason = KeyValueStore::Refusal::Reason;

QString limitInMegabytes()
{
    return QString::number(SettingsKeyValueStore::defaultMaxFileBytes / (1024 * 1024));
}

// Why the file is left alone, in the interface language, naming it.
QString refusalReason(const KeyValueStore::Refusal& refusal)
{
    switch (refusal.reason) {
    case Reason::NotRegularFile:
        return L10n::tr(u"設定檔 %@ 不是一般檔案，Pictokey 不會讀取或更改它。"_s, refusal.path);
    case Reason::LinkToNonRegularFile:
        return L10n::tr(u"設定檔 %@ 連結到的不是一般檔案，Pictokey 不會讀取或更改它。"_s, refusal.path);
    case Reason::DanglingLink:
        return L10n::tr(u"設定檔 %@ 連結到不存在的檔案，Pictokey 不會讀取或更改它。"_s, refusal.path);
    case Reason::TooLarge:
        return L10n::tr(u"設定檔 %@ 超過 %@ MB，Pictokey 不會讀取或更改它。"_s, refusal.path, limitInMegabytes());
    case Reason::Unreadable: return L10n::tr(u"無法讀取設定檔 %@，Pictokey 不會更改它。"_s, refusal.path);
    }
    return {};
}

} // namespace

std::optional<QString> unsavedLine(const KeyValueStore& store, Subject subject, bool anythingUnsaved)
{
    const auto refusal = store.refusal();
    if (!refusal && !anythingUnsaved)
        return std::nullopt;
    const QString kept = subject == Subject::Library
        ? L10n::tr(u"新增或變更的資料庫內容只保留到 Pictokey 結束。"_s)
        : L10n::tr(u"設定無法儲存到這台電腦，下次開啟 Pictokey 時會恢復原本的選擇。"_s);
    // Sentences follow one another with a blank in English, without one in Chinese.
    const QString between = L10n::isEnglish() ? u" "_s : QString();
    if (refusal)
        return refusalReason(*refusal) + between + kept;
    if (subject == Subject::Settings)
        return kept;
    return L10n::tr(u"資料庫無法儲存到 %@（檔案或資料夾唯讀，或磁碟已滿）。"_s, store.location()) + between + kept;
}

std::optional<QString> setAsideLine(const QStringList& sideKeys, const QString& location)
{
    if (sideKeys.isEmpty())
        return std::nullopt;
    return L10n::tr(u"先前無法讀取的資料庫已原樣保留為「%@」，位於 %@。"_s, sideKeys.constLast(), location);
}

QString terminalLine(const KeyValueStore::Refusal& refusal)
{
    QString why;
    switch (refusal.reason) {
    case Reason::NotRegularFile: why = u"is not a regular file"_s; break;
    case Reason::LinkToNonRegularFile: why = u"links to something that is not a regular file"_s; break;
    case Reason::DanglingLink: why = u"links to a file that does not exist"_s; break;
    case Reason::TooLarge: why = u"is larger than %1 MB"_s.arg(limitInMegabytes()); break;
    case Reason::Unreadable: why = u"cannot be read"_s; break;
    }
    return u"Pictokey: %1 %2: it is left untouched, and settings and library changes last only until Pictokey quits"_s
        .arg(refusal.path, why);
}

} // namespace pictokey::StorageNotice
