#pragma once
#include "Foundation/Bundle.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

namespace pictokey {

// Reads one key of the information dictionary.
using InfoLookup = std::function<std::optional<Bundle::InfoValue>(const QString& key)>;

// One release of an update feed. `properties` holds what the feed says of it ("title",
// "link", "sparkle:version", "sparkle:shortVersionString", and "enclosure", a map of the
// enclosure's attributes); the empty item means "no update".
struct AppcastItem {
    QVariantMap properties;
    QString versionString; // the build, which orders releases
    QString title;
    QString link;

    bool isEmpty() const { return properties.isEmpty(); }
    bool operator==(const AppcastItem&) const = default;
};

// The major version within which updates are accepted.
struct MajorVersionPolicy {
    int64_t entitledMajor = 0;

    // From "AllowedUpdateMajor" and the own "CFBundleShortVersionString": a policy only when
    // both read and agree.
    static std::optional<MajorVersionPolicy> make(const InfoLookup& info);
    // An integer number (not a boolean, not a floating number) of 0 or more; none otherwise.
    static std::optional<int64_t> metadataMajor(const std::optional<Bundle::InfoValue>& value);
    // The major number of "1.2" or "1.2.3" (no leading zeros, nothing else); none otherwise.
    static std::optional<int64_t> major(const std::optional<QString>& version);
    // The item's marketing version: its enclosure's when the enclosure names one, else its own;
    // none when the value taken is not a string.
    static std::optional<QString> appcastMarketingVersion(const QVariantMap& properties);

    bool operator==(const MajorVersionPolicy&) const = default;
};

// Refusal of an update outside the entitled major.
class UpdateEntitlementError : public std::runtime_error {
public:
    static constexpr int code = 1;
    static QString message();
    explicit UpdateEntitlementError(QString domain);
    const QString& domain() const { return domain_; }

private:
    QString domain_;
};

// Chooses among a feed's releases and answers whether one may proceed. Without a policy
// nothing is accepted.
class SameMajorUpdaterDelegate {
public:
    SameMajorUpdaterDelegate(const InfoLookup& info, QString releaseIdentifier);

    const std::optional<MajorVersionPolicy>& policy() const { return policy_; }
    // The newest release of the entitled major by its build (an earlier item wins a tie);
    // the empty item when there is none.
    AppcastItem selectUpdate(const QList<AppcastItem>& items) const;
    // Throws UpdateEntitlementError unless the item is of the entitled major.
    void shouldProceedWithUpdate(const AppcastItem& item) const;

private:
    bool isEntitled(const AppcastItem& item) const;

    std::optional<MajorVersionPolicy> policy_;
    QString releaseIdentifier_;
};

} // namespace pictokey
