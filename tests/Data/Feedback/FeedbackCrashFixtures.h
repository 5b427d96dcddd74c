#pragma once
// Crash reports in the header-line-plus-body form, built by the tests.
#include "Foundation/Bundle.h"
#include "Foundation/Json.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <string>

namespace pictokey::testing {

inline QString teamTestBundleID()
{
    return Bundle::releaseBundleIdentifier() + QStringLiteral(".team-test");
}

inline std::string utf8(const QString& text)
{
    return text.toStdString();
}

inline JsonValue crashHeader(const QString& bundleID = teamTestBundleID())
{
    return JsonValue{{"bundleID", utf8(bundleID)}, {"app_name", "Pictokey"}};
}

// A crash of `type`/`signal` on thread 0 with two frames in two images.
inline JsonValue crashBody(const QString& bundleID = teamTestBundleID(), const char* type = "EXC_BAD_ACCESS",
                           const char* signal = "SIGSEGV")
{
    return JsonValue{
        {"procName", "Pictokey"},
        {"bundleInfo",
         {{"CFBundleIdentifier", utf8(bundleID)}, {"CFBundleShortVersionString", "1.4.0"}, {"CFBundleVersion", "27"}}},
        {"exception", {{"type", type}, {"signal", signal}}},
        {"termination", {{"namespace", "SIGNAL"}, {"code", 11}}},
        {"faultingThread", 0},
        {"threads",
         JsonValue::array({{{"frames",
                             JsonValue::array({{{"imageIndex", 0}, {"imageOffset", 4096}},
                                               {{"imageIndex", 1}, {"imageOffset", 77}}})}}})},
        {"usedImages",
         JsonValue::array({{{"uuid", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"}, {"arch", "x86_64"}, {"name", "secret"}},
                           {{"uuid", "11111111-2222-3333-4444-555555555555"}, {"arch", "x86_64"}}})},
    };
}

inline QByteArray crashReport(const JsonValue& header, const JsonValue& body)
{
    return Json::compact(header) + '\n' + Json::compact(body);
}

inline QByteArray crashReport(const JsonValue& body = crashBody())
{
    return crashReport(crashHeader(), body);
}

// A valid report of exactly `size` bytes (padded inside the body).
inline QByteArray crashReportOfSize(qsizetype size, JsonValue body = crashBody())
{
    body["padding"] = "";
    const qsizetype base = crashReport(body).size();
    body["padding"] = std::string(size_t(size - base), 'p');
    return crashReport(body);
}

inline void writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(bytes);
    file.flush(); // a later flush would move the date again
    file.setFileTime(modified, QFileDevice::FileModificationTime);
}

} // namespace pictokey::testing
