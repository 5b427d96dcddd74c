#include "UI/Feedback/FeedbackWindowController.h"

#include "Data/AppLocalization.h"
#include "Data/Feedback/FeedbackDiagnostics.h"
#include "Data/Feedback/FeedbackSubmission.h"
#include "Data/KeyboardDiagnosticsLocation.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "UI/Feedback/FeedbackReportView.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

FeedbackReportView::Consent buildConsent()
{
    const auto configuration = FeedbackSubmissionConfiguration::current();
    return {configuration ? configuration->endpoint.host() : QString(), Bundle::feedbackRetentionDays()};
}

} // namespace

FeedbackWindowController::FeedbackWindowController() : FeedbackWindowController(Environment{}) { }

FeedbackWindowController::FeedbackWindowController(Environment environment) : environment_(std::move(environment))
{
    if (!environment_.gather) {
        environment_.gather = [](bool listen, bool control, bool keyboardReady) {
            return FeedbackDiagnostics::environment(Bundle::main(), listen, control, keyboardReady,
                                                    KeyboardDiagnosticsLocation::logsRoot(), int32_t(::getpid()));
        };
    }
    if (!environment_.submissionClient)
        environment_.submissionClient = &FeedbackReportModel::defaultSubmissionClient;
}

FeedbackWindowController::~FeedbackWindowController()
{
    delete window_.data();
}

FeedbackWindowController& FeedbackWindowController::shared()
{
    static FeedbackWindowController* controller = new FeedbackWindowController; // lives for the whole run
    return *controller;
}

QRect FeedbackWindowController::initialGeometry(const QRect& available)
{
    // The buttons sit at the bottom: on a low screen the window gets lower rather than reaching past it.
    const int height = qMax(minimumSize.height(), qMin(usualSize.height(), available.height() - titleBarAllowance));
    const int width = qMax(minimumSize.width(), qMin(usualSize.width(), available.width()));
    const int left = available.left() + qMax(0, (available.width() - width) / 2);
    const int top = available.top() + qMax(0, (available.height() - height - titleBarAllowance) / 2);
    return {left, top, width, height};
}

void FeedbackWindowController::show(bool listenAuthorized, bool controlAuthorized, bool keyboardReady,
                                    const std::optional<FeedbackCrashOffer>& crashOffer)
{
    const FeedbackEnvironment environment = environment_.gather(listenAuthorized, controlAuthorized, keyboardReady);
    if (window_ && model_) {
        model_->updateEnvironment(environment);
    } else {
        model_ =
            std::make_unique<FeedbackReportModel>(environment, environment_.submissionClient(), environment_.services);
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose, false); // closing only hides: the draft stays
        window->setWindowTitle(L10n::tr(u"Pictokey — 回報問題"_s));
        window->setObjectName(u"feedback-window"_s);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new FeedbackReportView(&AppLocalization::shared(), model_.get(), buildConsent(), window);
        layout->addWidget(view_);
        window->setMinimumSize(minimumSize);
        window->resize(usualSize);
        QObject::connect(&AppLocalization::shared(), &AppLocalization::localeChanged, window,
                         [window] { window->setWindowTitle(L10n::tr(u"Pictokey — 回報問題"_s)); });
        // Archives staged for this window go with the program, unless they were handed to e-mail.
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QObject::connect(application, &QCoreApplication::aboutToQuit, window,
                             [model = model_.get()] { model->discardArchives(); });
        }
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect geometry = initialGeometry(screen->availableGeometry());
            window->resize(geometry.size());
            window->move(geometry.topLeft());
        }
        window_ = window;
    }
    if (crashOffer && model_)
        model_->includeCrashOffer(*crashOffer);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace pictokey
