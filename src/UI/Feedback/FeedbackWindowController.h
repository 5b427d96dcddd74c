#pragma once
#include "Data/Feedback/FeedbackReport.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QWidget;

namespace pictokey {

// The small feedback window: the three facts of the shortcut, the version, a draft the
// user types and a button that copies a plain-text report. Main thread.
class FeedbackWindowController {
public:
    FeedbackWindowController();
    ~FeedbackWindowController();
    FeedbackWindowController(const FeedbackWindowController&) = delete;
    FeedbackWindowController& operator=(const FeedbackWindowController&) = delete;

    static FeedbackWindowController& shared();

    // Shows the window, made on first use; later calls refresh the facts and keep the draft.
    void show(bool listenAuthorized, bool controlAuthorized, bool keyboardReady,
              const std::optional<FeedbackCrashOffer>& crashOffer);

    // The report the copy button puts on the clipboard.
    QString reportText() const;
    void copyReport();
    // Where the copy goes (the clipboard unless replaced).
    std::function<void(const QString& text)> copyText;

    QWidget* window() const { return window_; }
    QString draft() const;

private:
    void build();
    void refresh();

    bool listenAuthorized_ = false;
    bool controlAuthorized_ = false;
    bool keyboardReady_ = false;
    std::optional<FeedbackCrashOffer> crashOffer_;
    QPointer<QWidget> window_;
    QLabel* facts_ = nullptr;
    QPlainTextEdit* draft_ = nullptr;
};

} // namespace pictokey
