#include "Foundation/Bundle.h"

#include "Foundation/BuildConfig.h"
#include "Foundation/Json.h"

#include <QFile>
#include <QFileInfo>
#include <limits>

namespace pictokey {

Bundle& Bundle::main()
{
    static Bundle bundle(QStringLiteral(":/bundle"));
    return bundle;
}

Bundle::Bundle(QString root) : root_(std::move(root)) { }

std::optional<QString> Bundle::pathForResource(const QString& name, const QString& type,
                                               const QString& subdirectory) const
{
    // Names come from the program, but a resource must never resolve outside the bundle.
    if (name.isEmpty() || name.contains(u'/') || type.contains(u'/') || name.startsWith(u'.')
        || subdirectory.contains(QStringLiteral(".."))) {
        return std::nullopt;
    }
    QString path = root_;
    if (!subdirectory.isEmpty())
        path += u'/' + subdirectory;
    path += u'/' + name;
    if (!type.isEmpty())
        path += u'.' + type;
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

std::optional<QByteArray> Bundle::resourceData(const QString& name, const QString& type,
                                               const QString& subdirectory) const
{
    const auto path = pathForResource(name, type, subdirectory);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

namespace {

QVariant variantOf(const JsonValue& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_integer() && !value.is_number_unsigned())
        return qint64(value.get<int64_t>());
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number <= uint64_t(std::numeric_limits<int64_t>::max()))
            return qint64(number);
        return quint64(number);
    }
    if (value.is_number_float())
        return value.get<double>();
    if (value.is_object()) {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), variantOf(it.value()));
        return map;
    }
    if (value.is_array()) {
        QVariantList list;
        for (const JsonValue& element : value)
            list.append(variantOf(element));
        return list;
    }
    return {};
}

} // namespace

std::optional<Bundle::InfoValue> Bundle::infoValue(const QString& key) const
{
    const auto data = resourceData(QStringLiteral("Info"), QStringLiteral("json"));
    const auto document = data ? Json::parse(*data) : std::nullopt;
    const bool usable = document && document->is_object();
    const auto it = usable ? document->find(key.toStdString()) : JsonValue::const_iterator();
    if (!usable || it == document->end()) {
        // The build itself knows its identity and version.
        if (key == u"CFBundleIdentifier")
            return InfoValue(releaseBundleIdentifier() + flavourSuffix());
        if (key == u"CFBundleShortVersionString")
            return InfoValue(QStringLiteral(PICTOKEY_VERSION));
        if (key == u"FeedbackReportEndpoint" && !feedbackReportEndpoint().isEmpty())
            return InfoValue(feedbackReportEndpoint());
        return std::nullopt;
    }
    if (it->is_string())
        return InfoValue(QString::fromStdString(it->get<std::string>()));
    if (it->is_boolean())
        return InfoValue(it->get<bool>());
    if (it->is_number_integer()) {
        // An unsigned number beyond the signed range is no usable integer here.
        if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return InfoValue(it->get<int64_t>());
    }
    if (it->is_number_float())
        return InfoValue(it->get<double>());
    if (it->is_object())
        return InfoValue(variantOf(*it).toMap());
    return std::nullopt;
}

std::optional<QString> Bundle::infoString(const QString& key) const
{
    const auto value = infoValue(key);
    if (!value || !std::holds_alternative<QString>(*value))
        return std::nullopt;
    return std::get<QString>(*value);
}

QString Bundle::bundleIdentifier() const
{
    return infoString(QStringLiteral("CFBundleIdentifier")).value_or(releaseBundleIdentifier() + flavourSuffix());
}

QString Bundle::version() const
{
    return infoString(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral(PICTOKEY_VERSION));
}

QString Bundle::releaseBundleIdentifier()
{
    return QStringLiteral(PICTOKEY_RELEASE_BUNDLE_ID);
}

QString Bundle::flavourSuffix()
{
    return QStringLiteral(PICTOKEY_FLAVOUR_SUFFIX);
}

QString Bundle::feedbackReportEndpoint()
{
    return QStringLiteral(PICTOKEY_FEEDBACK_REPORT_ENDPOINT);
}

QString Bundle::supportEmailAddress()
{
    return QStringLiteral(PICTOKEY_SUPPORT_EMAIL);
}

QString Bundle::feedbackRetentionDays()
{
    return QStringLiteral(PICTOKEY_FEEDBACK_RETENTION_DAYS);
}

QString Bundle::feedbackConsentVersion()
{
    return QStringLiteral(PICTOKEY_FEEDBACK_CONSENT_VERSION);
}

} // namespace pictokey
