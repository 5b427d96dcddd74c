#pragma once
// The feedback window: made on first use and kept for the whole run, so its draft survives closing it.
#include "App/Feedback/FeedbackReportModel.h"
#include "App/Feedback/FeedbackWindowShowing.h"
#include "Data/Feedback/FeedbackReport.h"

#include <QPointer>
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
