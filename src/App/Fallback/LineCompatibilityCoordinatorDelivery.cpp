// The coordinator's delivery transactions: a request the tap made from the
// user's choice is admitted by the tap, delivered by the transport its
// destination names, and ended on the tap thread; or refused before any event
// is posted.
#include "App/Fallback/FallbackRecoveryNotice.h"
#include "App/Fallback/UnifiedInputLog.h"
#include "App/Fallback/LineCompatibilityCoordinator.h"
#include "App/Fallback/UnifiedEventMutations.h"
#include "App/Inline/KeyboardMonitor.h"
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Text.h"
#include "Platform/InputSources.h"
#include "Platform/Platform.h"

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

using Request = UnifiedInputState::Request;
using Transport = UnifiedInputState::Transport;

// The last `count` characters of the text (what that many Backspaces erased).
QString lastCharacters(const QString& text, int count)
{
    const QList<QString> characters = Text::graphemes(text);
    return characters.mid(std::max<qsizetype>(0, characters.size() - count)).join(QString());
}

} // namespace

// What one delivery captured when it was built. Its checks run on the delivery's
// queue: they read only gates and, for an instant, the monitor's lock.
struct LineCompatibilityCoordinator::Delivery {
    UnifiedDestinationLease::Reader lease;
    LifecycleGatePtr lifecycle;
    int64_t identity = 0;   // the lease's identity generation
    int64_t field = 0;      // the lease's field generation
    int64_t generation = 0; // the tap lifecycle generation
    std::weak_ptr<KeyboardMonitor> monitor;

    std::optional<KeyboardMonitor::UnifiedTapGates> tap() const
    {
        const auto m = monitor.lock();
        return m ? m->unifiedTapGates() : std::nullopt;
    }
    bool tapUnrevoked() const
    {
        const auto gates = tap();
        return gates && gates->destinationRevoked->load() == 0;
    }
    bool lifecycleSame() const { return lifecycle->load() == generation; }
    bool leaseSame() const { return lease.identityGate->load() == identity && lease.unexpired(); }

    bool destinationValid() const { return leaseSame() && lifecycleSame() && tapUnrevoked(); }
    bool fresh() const { return lease.fresh(identity) && lifecycleSame() && tapUnrevoked(); }
    bool cleanupValid() const { return lease.fieldGate->load() == field && lease.unexpired() && lifecycleSame(); }
};

void LineCompatibilityCoordinator::startTransaction(const Request& request)
{
    displayedCandidates_.reset();
    setHandled(request.id);
    if (request.view.context.transport == Transport::LineTrackedPaste)
        return receiveTracked(request);

    Pasteboard& board = platform_->pasteboard();
    const std::optional<UnifiedLiteralTransport::ClipboardImage> image =
        UnifiedLiteralTransport::ClipboardImage::capture(board);
    if (!image)
        return rejectBeforeTransport(request, RejectionPhase::ClipboardCapture, RejectionReason::Unavailable);
    const DeliveryPtr delivery = captureDelivery();
    auto mutations = makeMutations(
        request.view.context.pid, [delivery] { return delivery->destinationValid(); },
        [delivery] { return delivery->fresh(); }, [delivery] { return delivery->cleanupValid(); });
    std::weak_ptr<int> alive = alive_;
    monitor_.beginUnified(request, mutations,
                          [this, alive, request, delivery, image = *image, mutations](std::optional<int64_t> admitted) {
                              if (alive.lock())
                                  admitLiteral(request, delivery, image, mutations, admitted);
                          });
}

LineCompatibilityCoordinator::DeliveryPtr LineCompatibilityCoordinator::captureDelivery() const
{
    auto delivery = std::make_shared<Delivery>();
    delivery->lease = lease_.reader();
    delivery->lifecycle = monitor_.ownedLifecycle;
    delivery->identity = lease_.identityGate->load();
    delivery->field = lease_.fieldGate->load();
    delivery->generation = monitor_.ownedLifecycle->load();
    delivery->monitor = monitor_.weak_from_this();
    return delivery;
}

std::shared_ptr<UnifiedEventMutations>
LineCompatibilityCoordinator::makeMutations(int32_t pid, std::function<bool()> destinationValid,
                                            std::function<bool()> fresh, std::function<bool()> cleanupValid) const
{
    UnifiedEventMutations::Environment environment;
    environment.poster = platform_->facilities().eventPoster;
    environment.mainQueue = &mainQueue_;
    auto mutations = std::make_shared<UnifiedEventMutations>(pid, destinationValid, std::move(fresh), cleanupValid,
                                                             std::move(environment));
    keepUnreplayedEvents(*mutations);
    return mutations;
}

void LineCompatibilityCoordinator::admitLiteral(const Request& request, const DeliveryPtr& delivery,
                                                const UnifiedLiteralTransport::ClipboardImage& image,
                                                const std::shared_ptr<UnifiedEventMutations>& mutations,
                                                std::optional<int64_t> generation)
{
    if (!generation || *generation != delivery->generation)
        return rejectBeforeTransport(request, RejectionPhase::BeginTransaction,
                                     RejectionReason::RequestOrGenerationRejected);
    hidePanel();
    std::weak_ptr<int> alive = alive_;
    UnifiedLiteralTransport::RunOptions options;
    options.prepared = image;
    options.valid = [this, alive, delivery, logged = std::make_shared<bool>(false)] {
        return alive.lock() && transactionValid(*delivery, *logged);
    };
    options.interrupted = [this, alive] { return !alive.lock() || transactionInterrupted(); };
    transport_.run(request, platform_->pasteboard(), UnifiedLiteralTransport::Driver::serial(mutations),
                   std::move(options), [this, alive, request, delivery](bool confirmed, bool recovery) {
                       if (alive.lock())
                           completeLiteral(request, *delivery, confirmed, recovery);
                   });
}

bool LineCompatibilityCoordinator::transactionValid(const Delivery& delivery, bool& invalidLogged) const
{
    const bool lifecycleSame = delivery.lifecycleSame();
    const bool leaseSame = delivery.leaseSame();
    const auto gates = monitor_.unifiedTapGates();
    const bool revoked = !gates || gates->destinationRevoked->load() != 0;
    if (lifecycleSame && leaseSame && !revoked)
        return true;
    if (!invalidLogged) {
        invalidLogged = true;
        unifiedInputLog().write(u"destination-invalid"_s,
                                {{u"lifecycle_same"_s, logFlag(lifecycleSame)},
                                 {u"lease_same"_s, logFlag(leaseSame)},
                                 {u"revoked"_s, logFlag(revoked)},
                                 {u"context_reason"_s, toString(diagnostics_.reason)},
                                 {u"ax_error"_s, QString::number(diagnostics_.axError)},
                                 {u"window_query_ms"_s, QString::number(diagnostics_.windowQueryMilliseconds)},
                                 {u"window_budget_ms"_s, QString::number(milliseconds(windowQueryTimeout))},
                                 {u"focus_query_error"_s, QString::number(diagnostics_.focusQueryError)},
                                 {u"focus_role_error"_s, QString::number(diagnostics_.focusRoleError)}});
    }
    return false;
}

bool LineCompatibilityCoordinator::transactionInterrupted() const
{
    const auto gates = monitor_.unifiedTapGates();
    return !gates || gates->interruption->load() != 0;
}

void LineCompatibilityCoordinator::completeLiteral(const Request& request, const Delivery& delivery, bool confirmed,
                                                   bool recovery)
{
    const std::optional<UnifiedInputState::Context> fresh = verifiedContext(false);
    const auto gates = monitor_.unifiedTapGates();
    const bool same = gates && gates->destinationRevoked->load() == 0 && delivery.lifecycleSame() && fresh
        && request.view.context.matches(*fresh);
    if (gates)
        monitor_.finishUnified(request.id, same ? std::optional<int32_t>(request.view.context.pid) : std::nullopt);
    const bool barrier = monitor_.unifiedRecoveryBarrier->load() != 0;
    unifiedInputLog().write(u"transaction-completed"_s,
                            {{u"confirmed"_s, logFlag(confirmed)},
                             {u"recovery"_s, logFlag(recovery)},
                             {u"recovery_barrier"_s, logFlag(barrier)},
                             {u"same_destination"_s, logFlag(same)},
                             {u"window_query_max_ms"_s, QString::number(diagnostics_.transactionWindowQueryMaximum)},
                             {u"window_budget_ms"_s, QString::number(milliseconds(windowQueryTimeout))}});
    handled_.reset();
    lastFinishedRequestID_ = request.id;
    if (!confirmed)
        reportNotInserted(request.value);
    if (recovery || barrier) {
        discardInterruptedQuery();
    } else {
        model_.snapshot.reset();
        hidePanel();
    }
}

// Tracked paste

void LineCompatibilityCoordinator::receiveTracked(const Request& request)
{
    Pasteboard& board = platform_->pasteboard();
    const UnifiedInputState::Context& context = request.view.context;
    if (!context.windowNumber)
        return rejectBeforeTransport(request, RejectionPhase::ClipboardCapture, RejectionReason::Unavailable);
    const std::optional<LineTrackedPasteTransport::Prepared> prepared = lineTransport_.capture(board);
    if (!prepared)
        return rejectBeforeTransport(request, RejectionPhase::ClipboardCapture, RejectionReason::Unavailable);
    const DeliveryPtr delivery = captureDelivery();

    // Any thread: gates, the monitor's lock (twice), the clock and the secure-input flag.
    const Clock* clock = &mainQueue_.clock();
    const std::function<bool()> transactionValid = [delivery, clock, platform = platform_,
                                                    epoch = context.physicalEpoch, deadline = request.deadline] {
        if (!delivery->lease.fresh(delivery->identity) || !delivery->lifecycleSame() || !delivery->tapUnrevoked())
            return false;
        const auto gates = delivery->tap(); // read again: the tap may have gone meanwhile
        if ((gates ? gates->physicalContextEpoch->load() : 0) != epoch)
            return false;
        return clock->uptime() <= deadline && !platform->inputSources().isSecureEventInputEnabled();
    };
    // Main thread only: LINE's window and input source are read there.
    std::weak_ptr<int> alive = alive_;
    const std::function<bool()> destinationValid = [this, alive, context, transactionValid] {
        if (!alive.lock())
            return false;
        const auto identity = LineTrackedContextPolicy::currentIdentity(*platform_);
        return identity && identity->pid == context.pid && identity->window == *context.windowNumber
            && identity->source == context.source && transactionValid();
    };
    MainQueue* mainQueue = &mainQueue_;
    auto mutations = makeMutations(
        context.pid, transactionValid,
        [mainQueue, destinationValid, deadline = request.deadline] {
            return LineTrackedContextPolicy::evaluateOnMainQueue(*mainQueue, destinationValid, deadline);
        },
        transactionValid);
    monitor_.beginUnified(request, mutations,
                          [this, alive, request, delivery, prepared = *prepared, mutations, transactionValid,
                           destinationValid](std::optional<int64_t> admitted) {
                              if (!alive.lock())
                                  return;
                              if (!admitted || *admitted != delivery->generation) {
                                  lineTransport_.release(prepared);
                                  return rejectBeforeTransport(request, RejectionPhase::BeginTransaction,
                                                               RejectionReason::RequestOrGenerationRejected);
                              }
                              hidePanel();
                              LineTrackedPasteTransport::RunOptions options;
                              options.operation = LineTrackedPasteTransport::Operation::TrackedReplacement;
                              options.valid = destinationValid;
                              options.interrupted = [delivery] {
                                  const auto gates = delivery->tap();
                                  return !gates || gates->interruption->load() != 0;
                              };
                              options.finalValid = transactionValid;
                              lineTransport_.run(
                                  request, platform_->pasteboard(), prepared, mutations, std::move(options),
                                  [this, alive, request](const LineTrackedPasteTransport::Result& result) {
                                      if (alive.lock())
                                          completeTracked(request, result);
                                  });
                          });
}

void LineCompatibilityCoordinator::completeTracked(const Request& request,
                                                   const LineTrackedPasteTransport::Result& result)
{
    using Outcome = LineTrackedPasteTransport::Outcome;
    if (monitor_.unifiedTapGates())
        monitor_.finishUnified(request.id, std::nullopt);
    handled_.reset();
    lastFinishedRequestID_ = request.id;
    unifiedInputLog().write(u"line-tracked"_s,
                            {{u"outcome"_s, toString(result.outcome)},
                             {u"reason"_s, toString(result.reason)},
                             {u"delete_downs"_s, QString::number(result.deleteDowns)},
                             {u"posted"_s, logFlag(result.pasteDownPosted)},
                             {u"confirmed"_s, logFlag(result.outcome == Outcome::Confirmed)},
                             {u"recovery"_s, logFlag(result.outcome == Outcome::PartialMutation)}});
    // Backspaces that went out erased typed characters for good unless the paste was read. A paste
    // that went out unread may still have been inserted: the notice says no more than that.
    const QString erased = lastCharacters(request.view.literal, result.deleteDowns);
    if (result.outcome == Outcome::PostedUnverified)
        reportMayNotBeInserted(request.value, erased);
    else if (result.outcome != Outcome::Confirmed)
        reportNotInserted(request.value, erased);
    if (result.outcome == Outcome::PartialMutation) {
        discardInterruptedQuery();
    } else {
        model_.snapshot.reset();
        hidePanel();
    }
}

// What the user may have lost

void LineCompatibilityCoordinator::reportNotInserted(const QString& value, const QString& erased)
{
    if (!recoveryNotice_)
        return;
    recoveryNotice_->addNotInserted(value);
    recoveryNotice_->addTyped(erased);
}

void LineCompatibilityCoordinator::reportMayNotBeInserted(const QString& value, const QString& erased)
{
    if (!recoveryNotice_)
        return;
    recoveryNotice_->addMayNotBeInserted(value);
    recoveryNotice_->addTyped(erased);
}

void LineCompatibilityCoordinator::settlePendingClipboards()
{
    lineTransport_.restorePendingClipboard();
    lineTransport_.clearPendingRestore();
    // The literal transport keeps the user's clipboard only while a cut left other text of the
    // destination's on the clipboard: writing it back would lose that text, so it is offered instead.
    if (recoveryNotice_) {
        if (const auto image = transport_.takePendingRestore())
            recoveryNotice_->offerClipboardRestore(*image);
    }
    transport_.restorePendingClipboard();
    transport_.clearPendingRestore();
}

} // namespace pictokey
