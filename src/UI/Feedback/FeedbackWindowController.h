#pragma once
// The feedback window: made on first use and kept for the whole run, so its draft survives closing it.
#include "App/Feedback/FeedbackReportModel.h"
#include "App/Feedback/FeedbackWindowShowing.h"
#include "Data/Feedback/FeedbackReport.h"

#include <QPointer>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace pictokey {

class FeedbackReportView;

class FeedbackWindowController final : public FeedbackWindowShowing {
public:
    struct Environment {
        // The environment of a report for the three states (FeedbackDiagnostics::environment of the running
        // program when empty).
        std::function<FeedbackEnvironment(bool listen, bool control, bool keyboardReady)> gather;
        // The model's facilities and folders (the running program's when empty).
        FeedbackReportModel::Environment services;
        // The build's direct-submission client when empty; a test hands in its own.
        std::function<std::shared_ptr<FeedbackSubmitting>()> submissionClient;
    };

    FeedbackWindowController();
    explicit FeedbackWindowController(Environment environment);
    ~FeedbackWindowController() override;
    FeedbackWindowController(const FeedbackWindowController&) = delete;
    FeedbackWindowController& operator=(const FeedbackWindowController&) = delete;

    static FeedbackWindowController& shared();

    // Gathers the environment afresh, makes the window the first time (or refreshes the kept one), attaches the
    // offer when given and brings the window to the front. The status menu, the settings page, the
    // "--feedback-only" launch and the crash prompt all come here.
    void show(bool listenAuthorized, bool controlAuthorized, bool keyboardReady,
              const std::optional<FeedbackCrashOffer>& crashOffer) override;

    // Where the window first opens on a screen with `available` room: the size of its content (the
    // usual size, lower when the screen is lower, with room for the title bar, but never under the
    // form's minimum) at the place its frame goes, centred.
    static QRect initialGeometry(const QRect& available);
    static constexpr QSize usualSize{740, 792};
    static constexpr QSize minimumSize{640, 660};
    // What the window manager's title bar may take above the window's content.
    static constexpr int titleBarAllowance = 40;

    QWidget* window() const { return window_; }
    FeedbackReportModel* model() const { return model_.get(); }
    FeedbackReportView* view() const { return view_; }

private:
    Environment environment_;
    std::unique_ptr<FeedbackReportModel> model_;
    QPointer<QWidget> window_;
    FeedbackReportView* view_ = nullptr;
};

} // namespace pictokey
