#include "Data/Feedback/FeedbackDiagnostics.h"

#include "Data/KeyboardDiagnosticsLocation.h"
#include "Foundation/DomainError.h"
#include "Foundation/Files.h"
#include "Foundation/Iso8601.h"
#include "Foundation/Text.h"

#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <sys/utsname.h>
#include <unicode/regex.h>

namespace pictokey::FeedbackDiagnostics {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 monitorLogMaximum = 131072;
constexpr int64_t maximumFailures = 999999;
const QString unknownText = u"未知"_s;

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiAlphanumeric(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Every character of `text` is ASCII alphanumeric or one of `others`.
bool consistsOf(QStringView text, QStringView others)
{
    return std::all_of(text.begin(), text.end(), [&](QChar c) { return isAsciiAlphanumeric(c) || others.contains(c); });
}

std::optional<FeedbackMonitorState> monitorState(const JsonValue& entry)
{
    const auto timestamp = Json::string(entry, "timestamp");
    if (!timestamp || !Iso8601::parse(*timestamp))
        return std::nullopt;
    FeedbackMonitorState state;
    state.timestamp = *timestamp;
    bool* const flags[] = {&state.active, &state.tapValid, &state.tapEnabled, &state.suspended};
    const char* const keys[] = {"active", "tapValid", "tapEnabled", "suspended"};
    for (size_t i = 0; i < std::size(keys); ++i) {
        const auto flag = boolean(Json::member(entry, keys[i]));
        if (!flag)
            return std::nullopt;
        *flags[i] = *flag;
    }
    const auto failures = integer(Json::member(entry, "consecutiveFailures"));
    if (!failures || *failures < 0 || *failures > maximumFailures)
        return std::nullopt;
    state.consecutiveFailures = *failures;
    return state;
}

} // namespace

FeedbackEnvironment environment(const Bundle& bundle, bool listenAuthorized, bool controlAuthorized, bool keyboardReady,
                                const QString& logsRoot, int32_t pid)
{
    FeedbackEnvironment environment;
    environment.architecture = architecture();
    const auto identifier = bundle.infoString(u"CFBundleIdentifier"_s);
    const QString logPath = KeyboardDiagnosticsLocation::fileURL(logsRoot, identifier);
    environment.appVersion = bundle.infoString(u"CFBundleShortVersionString"_s).value_or(unknownText);
    environment.appBuild = bundle.infoString(u"CFBundleVersion"_s).value_or(unknownText);
    environment.bundleID = identifier.value_or(unknownText);
    environment.macOS = systemVersion();
    environment.monitor = monitor(logPath, pid);
    environment.sourceCommit = sourceCommit(bundle.infoValue(u"PictokeySourceCommit"_s));
    environment.listenAuthorized = listenAuthorized;
    environment.controlAuthorized = controlAuthorized;
    environment.keyboardReady = keyboardReady;
    return environment;
}

std::optional<FeedbackMonitorState> monitor(const QString& logPath, int32_t pid)
{
    QByteArray bytes;
    try {
        bytes = boundedFile(logPath, monitorLogMaximum);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto document = Json::parse(bytes);
    if (!document || !document->is_array())
        return std::nullopt;
    if (!std::all_of(document->begin(), document->end(), [](const JsonValue& e) { return e.is_object(); }))
        return std::nullopt;
    // Only the newest entry of this process counts; an older one never stands in for a broken newer one.
    for (auto entry = document->rbegin(); entry != document->rend(); ++entry) {
        if (integer(Json::member(*entry, "pid")) == int64_t(pid))
            return monitorState(*entry);
    }
    return std::nullopt;
}

QString architecture()
{
    struct utsname name { };
    if (::uname(&name) != 0)
        return {};
    const size_t length = ::strnlen(name.machine, std::min<size_t>(sizeof name.machine, 256));
    return QString::fromUtf8(name.machine, static_cast<qsizetype>(length));
}

QString systemVersion()
{
    return QSysInfo::prettyProductName() + u" ("_s + QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion() + u')';
}

std::optional<bool> boolean(const JsonValue* value)
{
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<QString> sourceCommit(const std::optional<Bundle::InfoValue>& value)
{
    const QString* text = value ? std::get_if<QString>(&*value) : nullptr;
    if (!text || text->size() != 40 || !std::all_of(text->begin(), text->end(), isHexDigit))
        return std::nullopt;
    return text->toLower();
}

QByteArray boundedFile(const QString& path, qint64 maximum)
{
    Files::BoundedRead read = Files::readBounded(path, maximum);
    switch (read.error) {
    case Files::ReadError::None: return read.data.value_or(QByteArray());
    case Files::ReadError::SymbolicLink:
    case Files::ReadError::NotRegularFile: throw FeedbackReportError(FeedbackReportError::Code::NotRegularFile);
    case Files::ReadError::TooLarge: throw FeedbackReportError(FeedbackReportError::Code::TooLarge);
    case Files::ReadError::NotFound:
        throw DomainError(u"Files"_s, ENOENT, QString::fromLocal8Bit(std::strerror(ENOENT)));
    case Files::ReadError::IOError: break;
    }
    throw DomainError(u"Files"_s, EIO, QString::fromLocal8Bit(std::strerror(EIO)));
}

std::optional<int64_t> integer(const JsonValue* value)
{
    if (!value || !value->is_number()) // is_number() excludes Booleans
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const uint64_t number = value->get<uint64_t>();
        if (number > uint64_t(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return int64_t(number);
    }
    if (value->is_number_integer())
        return value->get<int64_t>();
    // A whole floating-point value counts; -2^63 is representable, 2^63 is not.
    const double number = value->get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        return std::nullopt;
    return int64_t(number);
}

std::optional<QString> token(const JsonValue* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const QString text = Json::toQString(*value);
    if (text.isEmpty() || text.size() > 80 || !consistsOf(text, u"_ .-"))
        return std::nullopt;
    return text;
}

std::optional<QString> version(const JsonValue* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const QString text = Json::toQString(*value);
    if (text.isEmpty() || text.size() > 40 || !isAsciiDigit(text.front()) || !consistsOf(text, u".+_-"))
        return std::nullopt;
    return text;
}

// Redaction

namespace {

const QString maskText = u"〔已遮蔽〕"_s;

// In order. A private-key block goes first, so that a labelled line cannot swallow its first line and
// leave the rest of the block for no later rule to recognise.
const char16_t* const redactionRules[] = {
    // Private-key blocks, whole (a block cut short is masked to the end of the text).
    uR"(-----BEGIN[ A-Z0-9]*PRIVATE KEY-----[\s\S]*?(?:-----END[ A-Z0-9]*PRIVATE KEY-----|\z))",
    // File addresses.
    uR"((?i)file://[^\s<>\"']+)",
    // Paths under the user, volume, private and home folders.
    uR"(/(?:Users|Volumes|private|home)/[^\s<>\"']+)",
    // E-mail addresses.
    uR"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})",
    // UUIDs.
    uR"((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)",
    // API secret tokens by their published prefix.
    uR"((?i)\b(?:sk-|ghp_|github_pat_)[A-Za-z0-9_-]{12,}\b)",
    // Labelled secrets: label, separator and the value up to the end of its line, "，" or "。".
    // One pattern over two literals; the parentheses tell the compiler and clang-tidy the joining is meant.
    (uR"((?i)\b(?:license|token|password|api[_ -]?key|序號|密碼|secret|passwd|pwd|passphrase|private[_ -]?key)"
     uR"(|access[_ -]?key|cookie|金鑰|私鑰|驗證碼|口令)\s*[:：=]\s*[^\s，。][^\r\n\x{0B}\x{0C}\x{85}\x{2028}\x{2029}，。]*)"),
    // Authorization values and JSON web tokens.
    uR"(\b(?:Bearer|Basic) [A-Za-z0-9\-._~+/]{8,}=*)",
    uR"(\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)",
    // Cloud and service keys.
    uR"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)",
    uR"(\bAIza[A-Za-z0-9_-]{35})",
    uR"(\b(?:xox[abposr]-|glpat-|npm_|pypi-|sk_live_|rk_live_)[A-Za-z0-9_-]{12,})",
    // Paths in the superuser's home, the runtime, media and mount folders, and in a home by tilde; not
    // the path part of a link.
    uR"((?<![\w.~/-])/(?:root|run/user|media|mnt)/[^\s<>\"']+)",
    uR"((?<![\w~/])~(?:[a-z_][a-z0-9_-]*)?/[^\s<>\"']+)",
};

// Compiled once; an ICU pattern is immutable and may be shared between threads.
const std::vector<std::unique_ptr<icu::RegexPattern>>& redactionPatterns()
{
    static const auto patterns = [] {
        std::vector<std::unique_ptr<icu::RegexPattern>> compiled;
        for (const char16_t* rule : redactionRules) {
            UParseError where{};
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexPattern> pattern(
                icu::RegexPattern::compile(icu::UnicodeString(rule), 0, where, status));
            Q_ASSERT_X(U_SUCCESS(status), "redaction", "a rule does not compile");
            compiled.push_back(U_SUCCESS(status) ? std::move(pattern) : nullptr);
        }
        return compiled;
    }();
    return patterns;
}

} // namespace

QString sanitizeProse(const QString& text)
{
    icu::UnicodeString working = Text::toICU(text);
    const icu::UnicodeString mask = Text::toICU(maskText);
    for (const auto& pattern : redactionPatterns()) {
        if (!pattern)
            return maskText;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(working, status));
        icu::UnicodeString replaced = U_SUCCESS(status) ? matcher->replaceAll(mask, status) : icu::UnicodeString();
        if (U_FAILURE(status))
            return maskText; // a rule that could not run must not let its secrets through
        working = replaced;
    }
    QString result = Text::fromICU(working);
    result.removeIf([](QChar c) { return c.unicode() < 0x20 && c != u'\t' && c != u'\n'; });
    return result;
}

} // namespace pictokey::FeedbackDiagnostics
