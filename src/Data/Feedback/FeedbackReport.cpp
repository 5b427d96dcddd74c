#include "Data/Feedback/FeedbackReport.h"

#include "Data/Feedback/FeedbackArchiveStaging.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/DomainError.h"
#include "Foundation/Files.h"
#include "Foundation/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <zip.h>

namespace pictokey {

using namespace Qt::StringLiterals;

namespace {

void putText(JsonValue& json, const char* key, const std::optional<QString>& value)
{
    if (value)
        json[key] = Json::fromString(*value);
}

void putInteger(JsonValue& json, const char* key, const std::optional<int64_t>& value)
{
    if (value)
        json[key] = *value;
}

// Reads a record's members: a required member must be present with its JSON type, an optional one may be
// absent (or null) but not of another type. Any miss leaves `ok` false.
class Reader {
public:
    explicit Reader(const JsonValue& json) : json_(json), ok_(json.is_object()) { }
    bool ok() const { return ok_; }

    QString text(const char* key) { return required(optionalText(key)); }
    bool flag(const char* key) { return required(typed<bool>(key, &JsonValue::is_boolean)); }
    int64_t integer(const char* key) { return required(optionalInteger(key)); }

    std::optional<QString> optionalText(const char* key)
    {
        const JsonValue* value = present(key, &JsonValue::is_string);
        return value ? std::optional(Json::toQString(*value)) : std::nullopt;
    }
    std::optional<int64_t> optionalInteger(const char* key)
    {
        if (!present(key, &JsonValue::is_number_integer))
            return std::nullopt;
        const auto value = Json::integer(json_, key);
        ok_ = ok_ && value.has_value(); // an unsigned value past the signed range
        return value;
    }
    uint64_t unsignedInteger(const char* key)
    {
        const JsonValue* value = present(key, &JsonValue::is_number_integer);
        if (!value || (value->is_number_integer() && !value->is_number_unsigned() && value->get<int64_t>() < 0)) {
            ok_ = false;
            return 0;
        }
        return value->get<uint64_t>();
    }
    template <typename Record> std::optional<Record> optionalRecord(const char* key)
    {
        const JsonValue* value = Json::member(json_, key);
        if (!value)
            return std::nullopt;
        auto record = Record::fromJson(*value);
        ok_ = ok_ && record.has_value();
        return record;
    }
    template <typename Record> Record record(const char* key) { return required(optionalRecord<Record>(key)); }
    template <typename Record> QList<Record> list(const char* key)
    {
        QList<Record> records;
        const JsonValue* value = present(key, &JsonValue::is_array);
        if (!value) {
            ok_ = false;
            return records;
        }
        for (const JsonValue& element : *value) {
            auto record = Record::fromJson(element);
            if (!record) {
                ok_ = false;
                return {};
            }
            records.append(std::move(*record));
        }
        return records;
    }

private:
    const JsonValue* present(const char* key, bool (JsonValue::*isType)() const noexcept)
    {
        const JsonValue* value = Json::member(json_, key);
        if (value && !(value->*isType)()) {
            ok_ = false;
            return nullptr;
        }
        return value;
    }
    template <typename T> std::optional<T> typed(const char* key, bool (JsonValue::*isType)() const noexcept)
    {
        const JsonValue* value = present(key, isType);
        return value ? std::optional(value->get<T>()) : std::nullopt;
    }
    template <typename T> T required(std::optional<T> value)
    {
        ok_ = ok_ && value.has_value();
        return value ? std::move(*value) : T{};
    }

    const JsonValue& json_;
    bool ok_;
};

template <typename Record> std::optional<Record> finished(const Reader& reader, Record record)
{
    return reader.ok() ? std::optional(std::move(record)) : std::nullopt;
}

template <typename Record> JsonValue arrayOf(const QList<Record>& records)
{
    JsonValue array = JsonValue::array();
    for (const Record& record : records)
        array.push_back(record.toJson());
    return array;
}

[[noreturn]] void throwFileError(const QString& description, int code)
{
    throw DomainError(u"Files"_s, code, description);
}

} // namespace

// Monitor state

JsonValue FeedbackMonitorState::toJson() const
{
    JsonValue json = JsonValue::object();
    json["timestamp"] = Json::fromString(timestamp);
    json["active"] = active;
    json["tapValid"] = tapValid;
    json["tapEnabled"] = tapEnabled;
    json["suspended"] = suspended;
    json["consecutiveFailures"] = consecutiveFailures;
    return json;
}

std::optional<FeedbackMonitorState> FeedbackMonitorState::fromJson(const JsonValue& json)
{
    Reader reader(json);
    FeedbackMonitorState state;
    state.timestamp = reader.text("timestamp");
    state.active = reader.flag("active");
    state.tapValid = reader.flag("tapValid");
    state.tapEnabled = reader.flag("tapEnabled");
    state.suspended = reader.flag("suspended");
    state.consecutiveFailures = reader.integer("consecutiveFailures");
    return finished(reader, std::move(state));
}

// Environment

JsonValue FeedbackEnvironment::toJson() const
{
    JsonValue json = JsonValue::object();
    json["appVersion"] = Json::fromString(appVersion);
    json["appBuild"] = Json::fromString(appBuild);
    json["bundleID"] = Json::fromString(bundleID);
    json["macOS"] = Json::fromString(macOS);
    json["architecture"] = Json::fromString(architecture);
    json["listenAuthorized"] = listenAuthorized;
    json["controlAuthorized"] = controlAuthorized;
    json["keyboardReady"] = keyboardReady;
    if (monitor)
        json["monitor"] = monitor->toJson();
    putText(json, "sourceCommit", sourceCommit);
    return json;
}

std::optional<FeedbackEnvironment> FeedbackEnvironment::fromJson(const JsonValue& json)
{
    Reader reader(json);
    FeedbackEnvironment environment;
    environment.appVersion = reader.text("appVersion");
    environment.appBuild = reader.text("appBuild");
    environment.bundleID = reader.text("bundleID");
    environment.macOS = reader.text("macOS");
    environment.architecture = reader.text("architecture");
    environment.listenAuthorized = reader.flag("listenAuthorized");
    environment.controlAuthorized = reader.flag("controlAuthorized");
    environment.keyboardReady = reader.flag("keyboardReady");
    environment.monitor = reader.optionalRecord<FeedbackMonitorState>("monitor");
    environment.sourceCommit = reader.optionalText("sourceCommit");
    return finished(reader, std::move(environment));
}

// Crash summary

JsonValue FeedbackCrashSummary::Frame::toJson() const
{
    JsonValue json = JsonValue::object();
    json["imageIndex"] = imageIndex;
    json["imageOffset"] = imageOffset;
    return json;
}

std::optional<FeedbackCrashSummary::Frame> FeedbackCrashSummary::Frame::fromJson(const JsonValue& json)
{
    Reader reader(json);
    Frame frame;
    frame.imageIndex = reader.integer("imageIndex");
    frame.imageOffset = reader.unsignedInteger("imageOffset");
    return finished(reader, frame);
}

JsonValue FeedbackCrashSummary::Image::toJson() const
{
    JsonValue json = JsonValue::object();
    json["index"] = index;
    json["uuid"] = Json::fromString(uuid);
    json["architecture"] = Json::fromString(architecture);
    return json;
}

std::optional<FeedbackCrashSummary::Image> FeedbackCrashSummary::Image::fromJson(const JsonValue& json)
{
    Reader reader(json);
    Image image;
    image.index = reader.integer("index");
    image.uuid = reader.text("uuid");
    image.architecture = reader.text("architecture");
    return finished(reader, std::move(image));
}

JsonValue FeedbackCrashSummary::toJson() const
{
    JsonValue json = JsonValue::object();
    json["bundleID"] = Json::fromString(bundleID);
    putText(json, "version", version);
    putText(json, "build", build);
    putText(json, "exceptionType", exceptionType);
    putText(json, "signal", signal);
    putText(json, "terminationNamespace", terminationNamespace);
    putInteger(json, "terminationCode", terminationCode);
    putInteger(json, "faultingThread", faultingThread);
    json["frames"] = arrayOf(frames);
    json["images"] = arrayOf(images);
    return json;
}

std::optional<FeedbackCrashSummary> FeedbackCrashSummary::fromJson(const JsonValue& json)
{
    Reader reader(json);
    FeedbackCrashSummary summary;
    summary.bundleID = reader.text("bundleID");
    summary.version = reader.optionalText("version");
    summary.build = reader.optionalText("build");
    summary.exceptionType = reader.optionalText("exceptionType");
    summary.signal = reader.optionalText("signal");
    summary.terminationNamespace = reader.optionalText("terminationNamespace");
    summary.terminationCode = reader.optionalInteger("terminationCode");
    summary.faultingThread = reader.optionalInteger("faultingThread");
    summary.frames = reader.list<Frame>("frames");
    summary.images = reader.list<Image>("images");
    return finished(reader, std::move(summary));
}

// Errors

FeedbackReportError::FeedbackReportError(Code code) : std::runtime_error(description(code).toStdString()), code_(code)
{ }

QString FeedbackReportError::description(Code code)
{
    switch (code) {
    case Code::TooLarge: return L10n::tr(u"檔案太大；請選擇 5 MB 以內的 Pictokey .ips 閃退報告。"_s);
    case Code::NotRegularFile: return L10n::tr(u"請選擇一般 .ips 檔案，不能使用資料夾或符號連結。"_s);
    case Code::MalformedCrash: return L10n::tr(u"無法讀取這份閃退報告；你仍可不附檔回報問題。"_s);
    case Code::UnrelatedCrash: return L10n::tr(u"這份報告不屬於目前版本的 Pictokey，請重新選擇。"_s);
    case Code::DescriptionRequired: return L10n::tr(u"請先簡單描述遇到的問題。"_s);
    case Code::TextTooLong: return L10n::tr(u"每個文字欄位最多 4,000 個字元，請精簡後再試。"_s);
    case Code::Packaging:
        // A build without a support address names none.
        if (Bundle::supportEmailAddress().trimmed().isEmpty())
            return L10n::tr(u"診斷包建立失敗；請稍後重試。"_s);
        return L10n::tr(u"診斷包建立失敗；請稍後重試，或直接寄信至"_s) + u' ' + Bundle::supportEmailAddress() + u"。"_s;
    }
    return {};
}

// Report

QString FeedbackReport::idText() const
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

JsonValue FeedbackReport::toJson() const
{
    JsonValue json = JsonValue::object();
    json["schemaVersion"] = schemaVersion;
    json["id"] = Json::fromString(idText());
    json["environment"] = environment.toJson();
    json["problem"] = Json::fromString(problem);
    json["steps"] = Json::fromString(steps);
    json["targetApp"] = Json::fromString(targetApp);
    json["inputMethod"] = Json::fromString(inputMethod);
    if (crash)
        json["crash"] = crash->toJson();
    return json;
}

std::optional<FeedbackReport> FeedbackReport::fromJson(const JsonValue& json)
{
    Reader reader(json);
    FeedbackReport report;
    report.schemaVersion = reader.integer("schemaVersion");
    const QString id = reader.text("id");
    report.id = QUuid::fromString(id);
    report.environment = reader.record<FeedbackEnvironment>("environment");
    report.problem = reader.text("problem");
    report.steps = reader.text("steps");
    report.targetApp = reader.text("targetApp");
    report.inputMethod = reader.text("inputMethod");
    report.crash = reader.optionalRecord<FeedbackCrashSummary>("crash");
    if (!Uuid::isValid(id))
        return std::nullopt;
    return finished(reader, std::move(report));
}

std::optional<FeedbackReport> FeedbackReport::decoded(const QByteArray& document)
{
    const auto json = Json::parse(document);
    return json ? fromJson(*json) : std::nullopt;
}

QByteArray FeedbackReport::encoded() const
{
    return Json::pretty(toJson());
}

QString FeedbackReport::preview() const
{
    return QString::fromUtf8(encoded());
}

// Archive

QString FeedbackReport::archive(const QString& folder, const FeedbackArchiveWriter& writer) const
{
    const QString stage = folder + u'/' + FeedbackArchiveStaging::namePrefix() + Uuid::make();
    const QString name = u"Pictokey-Feedback-"_s + idText();
    const QString reportFolder = stage + u'/' + name;
    QString archivePath = stage + u'/' + name + u".zip"_s;

    QString why;
    for (const QString& path : {stage, reportFolder}) {
        if (!Files::createDirectory(path, 0700, &why))
            throwFileError(why, errno);
        if (path == stage)
            FeedbackArchiveStaging::hold(stage); // until its archive is done with, or the process ends
    }
    if (!Files::writeAtomically(reportFolder + u"/report.json"_s, encoded(), 0600, &why))
        throwFileError(why, errno);
    if (!writer(reportFolder, archivePath))
        throw FeedbackReportError(FeedbackReportError::Code::Packaging);
    if (::chmod(QFile::encodeName(archivePath).constData(), 0600) != 0)
        throwFileError(QString::fromLocal8Bit(std::strerror(errno)), errno);
    return archivePath;
}

bool FeedbackReport::writeZipArchive(const QString& folder, const QString& archivePath)
{
    int openError = 0;
    zip_t* zip = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_EXCL, &openError);
    if (!zip)
        return false;
    const QString top = QFileInfo(folder).fileName();
    bool ok = zip_dir_add(zip, top.toUtf8().constData(), ZIP_FL_ENC_UTF_8) >= 0;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& file : files) {
        if (!ok)
            break;
        zip_source_t* source = zip_source_file(zip, QFile::encodeName(file.absoluteFilePath()).constData(), 0, 0);
        const QByteArray entry = (top + u'/' + file.fileName()).toUtf8();
        if (!source || zip_file_add(zip, entry.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source)
                zip_source_free(source);
            ok = false;
        }
    }
    if (ok && zip_close(zip) == 0)
        return true;
    zip_discard(zip);
    return false;
}

} // namespace pictokey
