#pragma once
// The feedback report: its records, the report document they make, and the diagnostics archive.
#include "Foundation/Json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

namespace pictokey {

// The newest keyboard-monitor log entry of this process.
struct FeedbackMonitorState {
    QString timestamp; // exactly as written in the log
    bool active = false;
    bool tapValid = false;
    bool tapEnabled = false;
    bool suspended = false;
    int64_t consecutiveFailures = 0;

    bool operator==(const FeedbackMonitorState&) const = default;
    JsonValue toJson() const;
    static std::optional<FeedbackMonitorState> fromJson(const JsonValue& json);
};

// The running program and machine.
struct FeedbackEnvironment {
    QString appVersion;
    QString appBuild;
    QString bundleID;
    QString macOS; // the operating system's readable version (the document's fixed key)
    QString architecture;
    bool listenAuthorized = false;
    bool controlAuthorized = false;
    bool keyboardReady = false;
    std::optional<FeedbackMonitorState> monitor;
    std::optional<QString> sourceCommit; // 40 lower-case hexadecimal digits

    bool operator==(const FeedbackEnvironment&) const = default;
    JsonValue toJson() const;
    static std::optional<FeedbackEnvironment> fromJson(const JsonValue& json);
};

// A crash report reduced to what identifies the crash: no names, paths or addresses.
struct FeedbackCrashSummary {
    struct Frame {
        int64_t imageIndex = 0;
        uint64_t imageOffset = 0;

        bool operator==(const Frame&) const = default;
        JsonValue toJson() const;
        static std::optional<Frame> fromJson(const JsonValue& json);
    };
    struct Image {
        int64_t index = 0;
        QString uuid;
        QString architecture;

        bool operator==(const Image&) const = default;
        JsonValue toJson() const;
        static std::optional<Image> fromJson(const JsonValue& json);
    };

    QString bundleID;
    std::optional<QString> version;
    std::optional<QString> build;
    std::optional<QString> exceptionType;
    std::optional<QString> signal;
    std::optional<QString> terminationNamespace;
    std::optional<int64_t> terminationCode;
    std::optional<int64_t> faultingThread;
    QList<Frame> frames;
    QList<Image> images;

    bool operator==(const FeedbackCrashSummary&) const = default;
    JsonValue toJson() const;
    static std::optional<FeedbackCrashSummary> fromJson(const JsonValue& json);
};

// A crash offered after a relaunch: the report's SHA-256 (64 lower-case hex digits) and its summary.
struct FeedbackCrashOffer {
    QString fingerprint;
    FeedbackCrashSummary summary;

    bool operator==(const FeedbackCrashOffer&) const = default;
};

// Errors of the report, diagnostics, crash-reading and archive code; what() is the description.
class FeedbackReportError : public std::runtime_error {
public:
    enum class Code {
        TooLarge,
        NotRegularFile,
        MalformedCrash,
        UnrelatedCrash,
        DescriptionRequired,
        TextTooLong,
        Packaging
    };

    explicit FeedbackReportError(Code code);
    Code code() const { return code_; }
    // In the interface language selected now.
    QString localizedDescription() const { return description(code_); }
    static QString description(Code code);

    friend bool operator==(const FeedbackReportError& a, const FeedbackReportError& b) { return a.code_ == b.code_; }

private:
    Code code_;
};

// Writes a zip of `folder`, the folder being its single top-level entry, to `archivePath`; false on any failure.
using FeedbackArchiveWriter = std::function<bool(const QString& folder, const QString& archivePath)>;

struct FeedbackReport {
    int64_t schemaVersion = 1;
    QUuid id;
    FeedbackEnvironment environment;
    QString problem;
    QString steps;
    QString targetApp;
    QString inputMethod;
    std::optional<FeedbackCrashSummary> crash;

    // The 36-character upper-case form of `id`.
    QString idText() const;

    JsonValue toJson() const;
    static std::optional<FeedbackReport> fromJson(const JsonValue& json);
    static std::optional<FeedbackReport> decoded(const QByteArray& document);

    // The report document: pretty-printed, sorted keys, "/" and non-ASCII as written, no final newline.
    QByteArray encoded() const;
    // The document as the user reviews it; equal to encoded().
    QString preview() const;

    // Makes "Pictokey-Feedback-Stage-<uuid>/Pictokey-Feedback-<id>/report.json" in `folder` (which must exist)
    // and the zip of the report folder next to it; returns the zip's path. Blocks: call it off the main thread.
    // Throws DomainError when a folder or file cannot be made, FeedbackReportError::packaging when the writer
    // fails. Nothing made is removed here: the staging folder is held for this process (FeedbackArchiveStaging)
    // until its user removes it, or a later start does.
    QString archive(const QString& folder, const FeedbackArchiveWriter& writer = writeZipArchive) const;

    // The libzip writer.
    static bool writeZipArchive(const QString& folder, const QString& archivePath);
};

} // namespace pictokey
