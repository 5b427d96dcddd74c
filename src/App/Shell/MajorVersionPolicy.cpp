#include "App/Shell/MajorVersionPolicy.h"

#include "App/Shell/VersionComparator.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace pictokey {

std::optional<MajorVersionPolicy> MajorVersionPolicy::make(const InfoLookup& info)
{
    if (!info)
        return std::nullopt;
    const std::optional<int64_t> entitled = metadataMajor(info(u"AllowedUpdateMajor"_s));
    const std::optional<Bundle::InfoValue> own = info(u"CFBundleShortVersionString"_s);
    const std::optional<int64_t> ownMajor =
        major(own && std::holds_alternative<QString>(*own) ? std::optional(std::get<QString>(*own)) : std::nullopt);
    if (!entitled || !ownMajor || *entitled != *ownMajor)
        return std::nullopt;
    return MajorVersionPolicy{*entitled};
}

std::optional<int64_t> MajorVersionPolicy::metadataMajor(const std::optional<Bundle::InfoValue>& value)
{
    // Only an integer counts: true, "2" and 2.0 are not a major version.
    if (!value || !std::holds_alternative<int64_t>(*value))
        return std::nullopt;
    const int64_t number = std::get<int64_t>(*value);
    if (number < 0)
        return std::nullopt;
    return number;
}

std::optional<int64_t> MajorVersionPolicy::major(const std::optional<QString>& version)
{
    if (!version)
        return std::nullopt;
    static const QRegularExpression pattern(uR"(\A(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))?\z)"_s);
    const QRegularExpressionMatch match = pattern.match(*version);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong first = match.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt; // overflow
    return first;
}

std::optional<QString> MajorVersionPolicy::appcastMarketingVersion(const QVariantMap& properties)
{
    const QString key = u"sparkle:shortVersionString"_s;
    QVariant taken = properties.value(key);
    const QVariant enclosure = properties.value(u"enclosure"_s);
    if (enclosure.typeId() == QMetaType::QVariantMap && enclosure.toMap().contains(key))
        taken = enclosure.toMap().value(key); // no fall-back to the item's own, whatever it is
    if (taken.typeId() != QMetaType::QString)
        return std::nullopt;
    return taken.toString();
}

QString UpdateEntitlementError::message()
{
    return u"此更新不在目前版本的更新範圍內，已保留現有版本。請至官網查看主要版本升級資訊。"_s;
}

UpdateEntitlementError::UpdateEntitlementError(QString domain)
    : std::runtime_error(message().toStdString()), domain_(std::move(domain))
{ }

SameMajorUpdaterDelegate::SameMajorUpdaterDelegate(const InfoLookup& info, QString releaseIdentifier)
    : policy_(MajorVersionPolicy::make(info)), releaseIdentifier_(std::move(releaseIdentifier))
{ }

bool SameMajorUpdaterDelegate::isEntitled(const AppcastItem& item) const
{
    const std::optional<int64_t> itemMajor =
        MajorVersionPolicy::major(MajorVersionPolicy::appcastMarketingVersion(item.properties));
    return policy_ && itemMajor && *itemMajor == policy_->entitledMajor;
}

AppcastItem SameMajorUpdaterDelegate::selectUpdate(const QList<AppcastItem>& items) const
{
    const AppcastItem* best = nullptr;
    for (const AppcastItem& item : items) {
        if (!isEntitled(item))
            continue;
        if (!best || VersionComparator::compare(best->versionString, item.versionString) < 0)
            best = &item;
    }
    return best ? *best : AppcastItem();
}

void SameMajorUpdaterDelegate::shouldProceedWithUpdate(const AppcastItem& item) const
{
    if (!isEntitled(item))
        throw UpdateEntitlementError(releaseIdentifier_ + u".update-entitlement"_s);
}

} // namespace pictokey
