#pragma once
#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <variant>

namespace pictokey {

// The application bundle: compiled-in resources and the information dictionary.
class Bundle {
public:
    // A value of the information dictionary as its JSON has it: integers stay apart from
    // floating numbers, and an object is a map (its integers qint64, its floats double).
    using InfoValue = std::variant<QString, bool, int64_t, double, QVariantMap>;

    // The program's own bundle (Qt resources under ":/bundle").
    static Bundle& main();
    // A bundle rooted at a folder (tests): resources are files under it, Info.json beside them.
    explicit Bundle(QString root);

    // Path of "<name>.<type>" (or "<name>" with an empty type), none when absent.
    std::optional<QString> pathForResource(const QString& name, const QString& type,
                                           const QString& subdirectory = {}) const;
    std::optional<QByteArray> resourceData(const QString& name, const QString& type,
                                           const QString& subdirectory = {}) const;
    std::optional<InfoValue> infoValue(const QString& key) const;
    std::optional<QString> infoString(const QString& key) const;

    QString bundleIdentifier() const; // release identifier plus the flavour suffix
    QString version() const;          // short version string
    const QString& root() const { return root_; }

    static QString releaseBundleIdentifier();
    static QString flavourSuffix();
    // Build settings of the feedback reports (empty when the build sets none).
    static QString feedbackReportEndpoint(); // also the info value "FeedbackReportEndpoint"
    static QString supportEmailAddress();
    static QString feedbackConsentVersion();
    static QString feedbackRetentionDays(); // how long the intake service keeps a report, in days

private:
    QString root_;
};

} // namespace pictokey
