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

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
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

// Private-key blocks first, whole (a block cut short is masked to the end of the text), so that a labelled
// line cannot swallow the block's first line and leave the rest for no later rule to recognise.
const char16_t* const privateKeyRule =
    uR"(-----BEGIN[ A-Z0-9]*PRIVATE KEY(?: BLOCK)?-----[\s\S]*?(?:-----END[ A-Z0-9]*PRIVATE KEY(?: BLOCK)?-----|\z))";

// After the machine's own names, in order; each rule sees the text the one before it left.
const char16_t* const redactionRules[] = {
    // File addresses.
    uR"((?i)file://[^\s<>\"']+)",
    // Credentials in an address: what stands between "://" and the last "@" before the host.
    uR"((?<=://)[^\s/?#<>\"']+(?=@))",
    // Webhook addresses, whose path is the secret.
    (uR"((?i)\bhttps?://(?:hooks\.slack\.com/|hooks\.zapier\.com/|maker\.ifttt\.com/|outlook\.office\.com/webhook/)"
     uR"(|(?:[a-z0-9-]+\.)*discord(?:app)?\.com/api/webhooks/|(?:[a-z0-9-]+\.)*webhook\.office\.com/)[^\s<>\"']+)"),
    // Paths under the user, volume, private and home folders.
    uR"(/(?:Users|Volumes|private|home)/[^\s<>\"']+)",
    // E-mail addresses; a local part masked already still makes one, except the credentials of an address.
    uR"((?<!://)(?:[A-Za-z0-9._%+-]|〔已遮蔽〕)+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})",
    // UUIDs.
    uR"((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)",
    // A credential wrapped at a line's end after its scheme: "Bearer", "Basic" or "Token" alone or with the
    // credential's first part on one line, and a next line that goes on like a credential (eight characters or
    // more with a digit, "+" or "/", or a lower-case letter before a capital), as a header copied from a narrow
    // terminal is.
    (uR"((?i)\b(?:bearer|basic|token)(?:[ \t]+(?-i:(?=[A-Za-z0-9\-._~+/]*(?:[0-9+/]|[a-z][A-Z]))[A-Za-z0-9\-._~+/]{8,}=*))?)"
     uR"([ \t]*\r?\n[ \t]*(?-i:(?=[A-Za-z0-9\-._~+/]*(?:[0-9+/]|[a-z][A-Z]))[A-Za-z0-9\-._~+/]{8,}=*))"),
    // A token wrapped at a line's end: its prefix there, and a next line that goes on like a token (a digit or
    // a lower-case letter before a capital, four characters or more, then the line's end or a blank).
    (uR"(\b(?:sk-|ghp_|gh[ousr]_|github_pat_|xox[abposr]-|glpat-|npm_|pypi-|[sr]k_(?:live|test)_|whsec_|hf_|ya29\.))"
     uR"([A-Za-z0-9_.-]*[ \t]*\r?\n[ \t]*(?=[A-Za-z0-9_-]*(?:[0-9]|[a-z][A-Z]))[A-Za-z0-9_-]{4,}(?=\s|，|。|$))"),
    // API secret tokens by their published prefix.
    uR"((?i)\b(?:sk-|ghp_|github_pat_)[A-Za-z0-9_-]{12,}\b)",
    // JSON web tokens, also broken after a dot, before a header or label would mask only their first line.
    uR"(\beyJ[A-Za-z0-9_-]+\.(?:[ \t]*\r?\n[ \t]*)?[A-Za-z0-9_-]+\.(?:[ \t]*\r?\n[ \t]*)?[A-Za-z0-9_-]+)",
    // An authorization header's value, whatever its scheme.
    uR"((?i)(?<=\bauthorization[ \t]{0,8}[:=][ \t]{0,8})[^\s，。][^\r\n\x{0B}\x{0C}\x{85}\x{2028}\x{2029}，。]*)",
    // Labelled secrets: label, separator and the value up to the end of its line, "，" or "。". A Latin label
    // may end a longer key (DB_PASSWORD, client_secret, SECRET_KEY, dbPassword, spring.datasource.password) but
    // not a word (mypassword); a Chinese one needs nothing before it. The key may be quoted ("password": or
    // 'token' =>).
    // One pattern over several literals; the parentheses tell the compiler and clang-tidy the joining is meant.
    (uR"((?i)(?:(?<![A-Za-z0-9])(?:[A-Za-z0-9]+[_.-]|(?-i:[A-Z]?[a-z0-9]+(?=[A-Z])))*)"
     uR"((?:license|token|password|passwd|pwd|passphrase|secret|secret[_ -]?key|api[_ -]?key|access[_ -]?key)"
     uR"(|private[_ -]?key|cookie)|序號|密碼|密码|金鑰|密钥|私鑰|私钥|驗證碼|验证码|口令)["']?\s*(?:[:：]|=>?)\s*)"
     uR"([^\s，。][^\r\n\x{0B}\x{0C}\x{85}\x{2028}\x{2029}，。]*)"),
    // Bearer and Basic credentials outside a header, when the value looks like one (a digit, "+" or "/", a
    // lower-case letter before a capital, or padding), so that "Basic features" stays; one whose value an earlier
    // rule masked goes with it.
    (uR"((?i)\b(?:bearer|basic)[ \t]+(?-i:(?=[A-Za-z0-9\-._~+/]*(?:[0-9+/]|[a-z][A-Z]))[A-Za-z0-9\-._~+/]{8,}=*)"
     uR"(|[A-Za-z0-9\-._~+/]{8,}=+|〔已遮蔽〕))"),
    // Cloud and service keys.
    uR"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)",
    uR"(\bAIza[A-Za-z0-9_-]{35})",
    uR"(\b(?:gh[ousr]_|xox[abposr]-|glpat-|npm_|pypi-|[sr]k_(?:live|test)_|whsec_|hf_)[A-Za-z0-9_-]{12,})",
    uR"(\bya29\.[A-Za-z0-9_-]{12,}(?:\.[A-Za-z0-9_-]+)*)",
    // Paths in the superuser's home, the runtime, media and mount folders, and in a home by tilde; not
    // the path part of a link.
    uR"((?<![\w.~/-])/(?:root|run/user|media|mnt)/[^\s<>\"']+)",
    uR"((?<![\w~/])~(?:[a-z_][a-z0-9_-]*)?/[^\s<>\"']+)",
};

std::unique_ptr<icu::RegexPattern> compileRule(const char16_t* rule)
{
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(icu::UnicodeString(rule), 0, where, status));
    Q_ASSERT_X(U_SUCCESS(status), "redaction", "a rule does not compile");
    return U_SUCCESS(status) ? std::move(pattern) : nullptr;
}

// Compiled once; an ICU pattern is immutable and may be shared between threads.
const icu::RegexPattern* privateKeyPattern()
{
    static const auto pattern = compileRule(privateKeyRule);
    return pattern.get();
}

const std::vector<std::unique_ptr<icu::RegexPattern>>& redactionPatterns()
{
    static const auto patterns = [] {
        std::vector<std::unique_ptr<icu::RegexPattern>> compiled;
        for (const char16_t* rule : redactionRules)
            compiled.push_back(compileRule(rule));
        return compiled;
    }();
    return patterns;
}

// Every match of `pattern` in `text` becomes the mask; false when the rule could not run.
bool maskMatches(const icu::RegexPattern* pattern, icu::UnicodeString& text)
{
    if (!pattern)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    icu::UnicodeString replaced =
        U_SUCCESS(status) ? matcher->replaceAll(Text::toICU(maskText), status) : icu::UnicodeString();
    if (U_FAILURE(status))
        return false;
    text = replaced;
    return true;
}

// Every occurrence of a known value, longest first. A value that begins or ends with a letter or digit is
// masked only where no letter or digit continues it there, so "amy" leaves "amyx" alone; names match in
// any case, paths exactly and with the rest of the path.
QString maskKnownValues(QString text, QStringList values)
{
    std::stable_sort(values.begin(), values.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& value : values) {
        if (value.isEmpty())
            continue;
        const Qt::CaseSensitivity sensitivity = value.startsWith(u'/') ? Qt::CaseSensitive : Qt::CaseInsensitive;
        const bool guardStart = isAsciiAlphanumeric(value.front());
        const bool guardEnd = isAsciiAlphanumeric(value.back());
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = text.indexOf(value, from, sensitivity);
            if (at < 0)
                break;
            const qsizetype end = at + value.size();
            const bool joinedBefore = guardStart && at > 0 && isAsciiAlphanumeric(text[at - 1]);
            const bool joinedAfter = guardEnd && end < text.size() && isAsciiAlphanumeric(text[end]);
            if (joinedBefore || joinedAfter) {
                from = at + 1;
                continue;
            }
            // A path goes on to its end, as the path rules read one.
            qsizetype stop = end;
            while (value.startsWith(u'/') && stop < text.size() && !text[stop].isSpace()
                   && !u"<>\"'"_s.contains(text[stop]))
                ++stop;
            text.replace(at, stop - at, maskText);
            from = at + maskText.size();
        }
    }
    return text;
}

// Names too common to tell anyone apart, which prose uses as words.
bool isCommonName(const QString& name)
{
    static const QStringList common{u"root"_s,  u"user"_s,   u"admin"_s,     u"administrator"_s,
                                    u"test"_s,  u"guest"_s,  u"ubuntu"_s,    u"debian"_s,
                                    u"linux"_s, u"(none)"_s, u"localhost"_s, u"localhost.localdomain"_s};
    return common.contains(name, Qt::CaseInsensitive);
}

QStringList readMachineNames()
{
    MachineFacts facts;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        facts.loginName = QString::fromLocal8Bit(found->pw_name);
        facts.home = QString::fromLocal8Bit(found->pw_dir);
    }
    facts.user = qEnvironmentVariable("USER");
    facts.logName = qEnvironmentVariable("LOGNAME");
    facts.homeVariable = qEnvironmentVariable("HOME");
    facts.hostName = QSysInfo::machineHostName();
    return machineNames(facts);
}

} // namespace

QStringList machineNames(const MachineFacts& facts)
{
    QStringList names;
    // A login name of two characters ("li", "wu") is masked too: only where no letter or digit continues it,
    // so it leaves the words it is part of alone. A single character would be every such word in the text.
    const auto addName = [&names](const QString& name, qsizetype shortest) {
        const QString trimmed = name.trimmed();
        if (trimmed.size() >= shortest && !isCommonName(trimmed) && !names.contains(trimmed, Qt::CaseInsensitive))
            names.append(trimmed);
    };
    const auto addHome = [&names](QString home) {
        while (home.size() > 1 && home.endsWith(u'/'))
            home.chop(1);
        if (home.size() >= 2 && home.startsWith(u'/') && !names.contains(home))
            names.append(home);
    };
    constexpr qsizetype shortestLogin = 2;
    constexpr qsizetype shortestHost = 3;
    addName(facts.loginName, shortestLogin);
    addHome(facts.home);
    addName(facts.user, shortestLogin);
    addName(facts.logName, shortestLogin);
    addHome(facts.homeVariable);
    addName(facts.hostName, shortestHost);
    addName(facts.hostName.section(u'.', 0, 0), shortestHost);
    return names;
}

const QStringList& machineNames()
{
    static const QStringList names = readMachineNames();
    return names;
}

QString sanitizeProse(const QString& text)
{
    return sanitizeProse(text, machineNames());
}

QString sanitizeProse(const QString& text, const QStringList& knownValues)
{
    icu::UnicodeString working = Text::toICU(text);
    if (!maskMatches(privateKeyPattern(), working))
        return maskText; // a rule that could not run must not let its secrets through
    working = Text::toICU(maskKnownValues(Text::fromICU(working), knownValues));
    for (const auto& pattern : redactionPatterns()) {
        if (!maskMatches(pattern.get(), working))
            return maskText;
    }
    QString result = Text::fromICU(working);
    result.removeIf([](QChar c) { return c.unicode() < 0x20 && c != u'\t' && c != u'\n'; });
    return result;
}

} // namespace pictokey::FeedbackDiagnostics
