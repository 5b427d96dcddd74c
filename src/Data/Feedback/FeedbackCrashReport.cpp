#include "Data/Feedback/FeedbackCrashReport.h"

#include "Data/Feedback/FeedbackDiagnostics.h"
#include "Foundation/Bundle.h"
#include "Foundation/CrashReporter.h"
#include "Foundation/Files.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pictokey::FeedbackDiagnostics {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype maximumFrames = 128;
constexpr qsizetype maximumImages = 256;
constexpr qsizetype maximumCandidates = 30;

[[noreturn]] void fail(FeedbackReportError::Code code)
{
    throw FeedbackReportError(code);
}

JsonValue objectOrEmpty(const JsonValue* value)
{
    return value && value->is_object() ? *value : JsonValue::object();
}

// The value when it is an array whose every element is an object, else none.
const JsonValue* arrayOfObjects(const JsonValue* value)
{
    if (!value || !value->is_array()
        || !std::all_of(value->begin(), value->end(), [](const JsonValue& e) { return e.is_object(); }))
        return nullptr;
    return value;
}

std::optional<JsonValue> parseObject(const QByteArray& bytes)
{
    auto value = Json::parse(bytes);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

// A JSON number (not a Boolean) whose value is a whole number from 0 to the largest unsigned 64-bit value.
std::optional<uint64_t> unsignedInteger(const JsonValue* value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<uint64_t>();
    if (value->is_number_integer()) {
        const int64_t number = value->get<int64_t>();
        return number < 0 ? std::nullopt : std::optional<uint64_t>(uint64_t(number));
    }
    const double number = value->get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number || number < 0 || number >= 18446744073709551616.0)
        return std::nullopt;
    return uint64_t(number);
}

bool isHyphenatedUuid(const QString& text)
{
    static constexpr int groupLengths[] = {8, 4, 4, 4, 12};
    qsizetype at = 0;
    for (size_t group = 0; group < std::size(groupLengths); ++group) {
        if (group > 0) {
            if (at >= text.size() || text[at] != u'-')
                return false;
            ++at;
        }
        for (int i = 0; i < groupLengths[group]; ++i, ++at) {
            const char16_t c = at < text.size() ? text[at].unicode() : 0;
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
                return false;
        }
    }
    return at == text.size();
}

void checkIdentity(const JsonValue& header, const JsonValue& bundleInfo, const JsonValue& body,
                   const QString& currentBundleID)
{
    const QString release = Bundle::releaseBundleIdentifier();
    if (currentBundleID != release && currentBundleID != release + u".internal"_s
        && currentBundleID != release + u".team-test"_s)
        fail(FeedbackReportError::Code::UnrelatedCrash);
    const std::optional<QString> named[] = {Json::string(header, "bundleID"),
                                            Json::string(bundleInfo, "CFBundleIdentifier")};
    bool anyNamed = false;
    for (const auto& identifier : named) {
        if (!identifier)
            continue;
        anyNamed = true;
        if (*identifier != currentBundleID)
            fail(FeedbackReportError::Code::UnrelatedCrash);
    }
    if (!anyNamed || Json::string(body, "procName") != u"Pictokey"_s)
        fail(FeedbackReportError::Code::UnrelatedCrash);
}

} // namespace

FeedbackCrashSummary crash(const QByteArray& data, const QString& currentBundleID)
{
    if (data.size() > crashReportMaximum)
        fail(FeedbackReportError::Code::TooLarge);

    JsonValue header = JsonValue::object();
    std::optional<JsonValue> body = parseObject(data);
    if (!body) {
        const qsizetype newline = data.indexOf('\n');
        if (newline < 0)
            fail(FeedbackReportError::Code::MalformedCrash);
        auto headerObject = parseObject(data.first(newline));
        body = parseObject(data.sliced(newline + 1));
        if (!headerObject || !body)
            fail(FeedbackReportError::Code::MalformedCrash);
        header = std::move(*headerObject);
    }

    const JsonValue bundleInfo = objectOrEmpty(Json::member(*body, "bundleInfo"));
    checkIdentity(header, bundleInfo, *body, currentBundleID);

    const JsonValue exception = objectOrEmpty(Json::member(*body, "exception"));
    const JsonValue termination = objectOrEmpty(Json::member(*body, "termination"));
    FeedbackCrashSummary summary;
    summary.bundleID = currentBundleID;
    summary.exceptionType = token(Json::member(exception, "type"));
    summary.signal = token(Json::member(exception, "signal"));
    summary.terminationNamespace = token(Json::member(termination, "namespace"));
    summary.terminationCode = integer(Json::member(termination, "code"));
    summary.version = version(Json::member(bundleInfo, "CFBundleShortVersionString"));
    summary.build = version(Json::member(bundleInfo, "CFBundleVersion"));

    const JsonValue* threads = arrayOfObjects(Json::member(*body, "threads"));
    const auto threadCount = threads ? int64_t(threads->size()) : 0;
    const auto faulting = integer(Json::member(*body, "faultingThread"));
    if (faulting && *faulting >= 0 && *faulting < threadCount)
        summary.faultingThread = faulting;

    const JsonValue* usedImages = arrayOfObjects(Json::member(*body, "usedImages"));
    const auto imageCount = usedImages ? std::min<qsizetype>(qsizetype(usedImages->size()), maximumImages) : 0;

    if (summary.faultingThread) {
        const JsonValue& thread = (*threads)[size_t(*summary.faultingThread)];
        if (const JsonValue* frames = arrayOfObjects(Json::member(thread, "frames"))) {
            const auto looked = std::min<qsizetype>(qsizetype(frames->size()), maximumFrames);
            for (qsizetype i = 0; i < looked; ++i) {
                const JsonValue& frame = (*frames)[size_t(i)];
                const auto index = integer(Json::member(frame, "imageIndex"));
                const auto offset = unsignedInteger(Json::member(frame, "imageOffset"));
                if (index && *index >= 0 && *index < imageCount && offset)
                    summary.frames.append({*index, *offset});
            }
        }
    }

    for (qsizetype position = 0; position < imageCount; ++position) {
        const JsonValue& image = (*usedImages)[size_t(position)];
        const auto uuid = Json::string(image, "uuid");
        const auto architecture = token(Json::member(image, "arch"));
        if (uuid && isHyphenatedUuid(*uuid) && architecture)
            summary.images.append({position, *uuid, *architecture});
    }
    return summary;
}

std::optional<QString> latestCrash(const QString& folder, const QString& currentBundleID)
{
    const QList<Files::Entry> candidates = CrashReporter::reports(folder, Qt::CaseSensitive);
    for (const Files::Entry& entry : candidates.first(std::min(candidates.size(), maximumCandidates))) {
        try {
            crash(boundedFile(entry.path, crashReportMaximum), currentBundleID);
            return entry.path;
        } catch (const std::exception&) {
            // Any unreadable or unusable report: try the next older one.
        }
    }
    return std::nullopt;
}

} // namespace pictokey::FeedbackDiagnostics
