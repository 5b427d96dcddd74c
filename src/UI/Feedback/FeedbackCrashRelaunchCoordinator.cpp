#include "UI/Feedback/FeedbackCrashRelaunchCoordinator.h"

#include "Data/AppLocalization.h"
#include "Data/Feedback/FeedbackCrashRelaunch.h"
#include "Data/L10n.h"
#include "Foundation/Bundle.h"
#include "Foundation/CrashReporter.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/MainQueue.h"
#include "Foundation/ThreadPool.h"
#include "UI/Feedback/FeedbackCrashPromptView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace pictokey {

FeedbackCrashRelaunchCoordinator::FeedbackCrashRelaunchCoordinator() : FeedbackCrashRelaunchCoordinator(Environment{})
{ }

FeedbackCrashRelaunchCoordinator::FeedbackCrashRelaunchCoordinator(Environment environment)
    : environment_(std::move(environment)), alive_(std::make_shared<int>(0))
{
    if (!environment_.configuration)
        environment_.configuration = &FeedbackSubmissionConfiguration::current;
    if (!environment_.scanner)
        environment_.scanner = &FeedbackCrashRelaunchScanner::offer;
    if (!environment_.background)
        environment_.background = &ThreadPool::start;
}

FeedbackCrashRelaunchCoordinator::~FeedbackCrashRelaunchCoordinator()
{
    delete window_.data();
}

FeedbackCrashRelaunchCoordinator& FeedbackCrashRelaunchCoordinator::shared()
{
    static FeedbackCrashRelaunchCoordinator* coordinator = new FeedbackCrashRelaunchCoordinator; // whole run
    return *coordinator;
}

void FeedbackCrashRelaunchCoordinator::checkIfEnabled(Review onReview)
{
    if (checkedThisLaunch_)
        return;
    if (!environment_.configuration())
        return;
    const QString bundleID = environment_.bundleID.value_or(Bundle::main().bundleIdentifier());
    const QString teamTest = Bundle::releaseBundleIdentifier() + u".team-test"_s;
    if (bundleID.isEmpty() || bundleID != teamTest)
        return;
    checkedThisLaunch_ = true;

    // The history is read here, on the main thread: the scan never touches the user defaults.
    const FeedbackCrashPromptHistory history{environment_.defaults ? environment_.defaults : &KeyValueStore::shared(),
                                             FeedbackCrashPromptHistory::standardKey};
    const QSet<QString> seen = history.fingerprints();
    const QString folder = environment_.folder.value_or(CrashReporter::reportsFolder());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    MainQueue* queue = environment_.mainQueue ? environment_.mainQueue : &MainQueue::shared();
    std::weak_ptr<int> alive = alive_;
    environment_.background([this, queue, alive, scanner = environment_.scanner, folder, teamTest, seen, now, history,
                             onReview = std::move(onReview)]() mutable {
        std::optional<FeedbackCrashOffer> offer = scanner(folder, teamTest, seen, now);
        if (!offer)
            return;
        queue->post([this, alive, history, offer = *offer, onReview = std::move(onReview)]() mutable {
            if (alive.expired())
                return;
            // Recorded before it is shown: whatever the user does, it is never offered again.
            history.markPrompted(offer.fingerprint);
            present(offer, std::move(onReview));
        });
    });
}

void FeedbackCrashRelaunchCoordinator::present(const FeedbackCrashOffer& offer, Review onReview)
{
    std::weak_ptr<int> alive = alive_;
    auto close = [this, alive] {
        if (!alive.expired() && window_)
            window_->close();
    };
    auto* panel = new QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    panel->setObjectName(u"crash-prompt"_s);
    panel->setWindowTitle(L10n::tr(u"Pictokey — 閃退回報"_s));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new FeedbackCrashPromptView(
        &AppLocalization::shared(),
        [close, onReview = std::move(onReview), offer] {
            close();
            if (onReview)
                onReview(offer);
        },
        close, panel);
    layout->addWidget(view);
    panel->setFixedSize(464, std::max(230, view->sizeHint().height()));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = panel->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        panel->move(frame.topLeft());
    }
    delete window_.data(); // each presentation replaces the last
    window_ = panel;
    panel->show();
    panel->raise();
    panel->activateWindow();
}

} // namespace pictokey
