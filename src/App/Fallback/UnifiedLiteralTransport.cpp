#include "App/Fallback/UnifiedLiteralTransport.h"

#include "App/Fallback/UnifiedEventMutations.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Text.h"
#include "Platform/InputSources.h"
#include "Platform/Platform.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const QStringList zingSources{
    u"tw.zingime.inputmethod.ZingIME"_s,
    u"tw.zingime.inputmethod.ZingIME.Bopomofo"_s,
    u"tw.zingime.inputmethod.ZingIME.PlainBopomofo"_s,
    u"tw.zingime.inputmethod.ZingIME.ZingIME.Bopomofo"_s,
    u"tw.zingime.inputmethod.ZingIME.ZingIME.PlainBopomofo"_s,
};

constexpr int maximumCountedLiteral = 40;
constexpr int maximumCountedCopy = 1000;
constexpr int maximumElapsed = 60'000;

QString flag(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// The clipboard's text as a receipt: some word processors serve their copies with trailing NULs.
std::optional<QString> receiptText(Pasteboard& board)
{
    std::optional<QString> text = board.string();
    if (text) {
        qsizetype size = text->size();
        while (size > 0 && text->at(size - 1) == QChar(0))
            --size;
        text->truncate(size);
    }
    return text;
}

} // namespace

// ClipboardImage

UnifiedLiteralTransport::OriginalHook& UnifiedLiteralTransport::lineClipboardOriginalIfOwned()
{
    static OriginalHook hook;
    return hook;
}

std::optional<UnifiedLiteralTransport::ClipboardImage>
UnifiedLiteralTransport::ClipboardImage::capture(Pasteboard& board)
{
    if (board.accessBehavior() == Pasteboard::AccessBehavior::AlwaysDeny)
        return std::nullopt;
    const int64_t count = board.changeCount();
    if (const OriginalHook& hook = lineClipboardOriginalIfOwned()) {
        // The tracked paste's value is on the clipboard: the user's clipboard is the one it saved.
        if (auto saved = hook(board, count); saved && saved->boardName == board.name() && board.changeCount() == count)
            return ClipboardImage{count, board.name(), saved->items};
    }
    auto items = board.readAllItems(byteLimit);
    if (!items || board.changeCount() != count)
        return std::nullopt;
    return ClipboardImage{count, board.name(), std::move(*items)};
}

void UnifiedLiteralTransport::ClipboardImage::restore(Pasteboard& board, int64_t owned) const
{
    if (board.changeCount() != owned)
        return; // another application wrote since: its content stays
    board.clearContents();
    if (!items.isEmpty())
        board.writeItems(items); // each item's types in the order they were captured
}

// Diagnostic

QString UnifiedLiteralTransport::Diagnostic::logLine() const
{
    return u"phase=%1 outcome=%2 elapsed_ms=%3 literal_chars=%4 selection_issued=%5 cut_issued=%6 recovery=%7 "
           u"source_family=%8 preparation=%9 copied_chars=%10 copy_is_query=%11 copy_is_variant=%12"_s.arg(
               toString(phase), toString(outcome), QString::number(elapsedMilliseconds),
               QString::number(literalCharacterCount), flag(selectionIssued), flag(cutIssued), flag(recoveryRequired),
               toString(sourceFamily), flag(preparationApplied), QString::number(copiedCharacterCount),
               flag(copyEqualsQueryWithoutTrigger), flag(copyEqualsAllowedTriggerVariant));
}

// Driver

UnifiedLiteralTransport::Driver
UnifiedLiteralTransport::Driver::serial(const std::shared_ptr<UnifiedEventMutations>& mutations)
{
    Driver driver;
    driver.key = [mutations](uint16_t code, EventFlags flags, int32_t) { return mutations->key(code, flags); };
    driver.cut = [mutations](uint16_t code, EventFlags flags, int32_t) { return mutations->key(code, flags, true); };
    driver.unicode = [mutations](const QString& text, int32_t) { return mutations->unicode(text); };
    driver.prepareComposition = [mutations](uint16_t backward, uint16_t forward, int32_t) {
        return mutations->prepareComposition(backward, forward);
    };
    driver.cancel = [mutations] { mutations->cancelForContextChange(true); };
    driver.afterDrain = [mutations](std::function<void()> body) { mutations->afterTrackedDrain(std::move(body)); };
    driver.posted = [mutations] { return Posted{mutations->postedChords->load(), mutations->postedTexts->load()}; };
    return driver;
}

bool UnifiedLiteralTransport::Driver::postKey(EventPoster& poster, uint16_t keyCode, EventFlags flags, int32_t pid)
{
    return UnifiedEventMutations::postKey(poster, keyCode, flags, pid);
}

bool UnifiedLiteralTransport::Driver::postUnicode(EventPoster& poster, const QString& text, int32_t pid)
{
    return UnifiedEventMutations::postUnicode(poster, text, pid);
}

// Keys

std::optional<uint16_t> UnifiedLiteralTransport::layoutKey(InputSources& inputSources, QChar character,
                                                           uint32_t modifierKeyState,
                                                           const std::optional<InputSource>& layout)
{
    const char16_t wanted = character.toLower().unicode();
    for (uint16_t code = 0; code <= 127; ++code) {
        const auto typed = inputSources.translateKey(code, modifierKeyState, layout);
        if (!typed || typed->size() != 1)
            continue;
        if ((typed->at(0).unicode() | 0x20) == wanted)
            return code;
    }
    return std::nullopt;
}

std::optional<UsKeyboardLayout::Key> UnifiedLiteralTransport::typingKey(InputSources& inputSources, QChar character,
                                                                        const std::optional<InputSource>& layout)
{
    for (const bool shift : {false, true}) {
        for (uint16_t code = 0; code <= 127; ++code) {
            const auto typed = inputSources.translateKey(code, shift ? ModifierKeyState::Shift : 0, layout);
            if (typed && typed->size() == 1 && typed->at(0) == character)
                return UsKeyboardLayout::Key{code, shift};
        }
    }
    return std::nullopt;
}

bool UnifiedLiteralTransport::isZingSource(const QString& identifier)
{
    return zingSources.contains(identifier);
}

// The run

struct UnifiedLiteralTransport::Run {
    UnifiedInputState::Request request;
    Pasteboard* board = nullptr;
    Driver driver;
    RunOptions options;
    Completion completion;
    double start = 0;
    Diagnostic diagnostic;
    ClipboardImage image;
    uint16_t copyKey = 0;
    uint16_t cutKey = 0;

    int stage = 0;        // 0: awaiting the token's copy, 1: its cut, 2: the value's copy
    int64_t baseline = 0; // the change count before the awaited receipt
    int chordsQueued = 0; // copy, cut, copy
    bool textQueued = false;
    int receipts = 0;           // receipts read, one per chord
    std::optional<int64_t> own; // the latest receipt that is the program's own write
    std::optional<QString> cutText;
    bool cutUnseen = false; // the watch saw no change after the cut: it cut nothing
    bool ended = false;
    std::shared_ptr<Timer> watch;

    int32_t pid() const { return request.view.context.pid; }
    bool valid() const { return options.valid && options.valid(); }
    bool interrupted() const { return options.interrupted && options.interrupted(); }
};

UnifiedLiteralTransport::UnifiedLiteralTransport() : UnifiedLiteralTransport(Environment()) { }

UnifiedLiteralTransport::UnifiedLiteralTransport(Environment environment)
    : mainQueue_(environment.mainQueue ? *environment.mainQueue : MainQueue::shared()),
      inputSources_(environment.inputSources    ? environment.inputSources
                        : Platform::hasShared() ? &Platform::shared().inputSources()
                                                : nullptr)
{ }

UnifiedLiteralTransport::~UnifiedLiteralTransport()
{
    if (timer_)
        timer_->invalidate();
}

double UnifiedLiteralTransport::now() const
{
    return mainQueue_.clock().uptime();
}

void UnifiedLiteralTransport::report(Diagnostic diagnostic, const Completion& completion, bool confirmed,
                                     bool recoveryRequired)
{
    diagnostic.recoveryRequired = recoveryRequired;
    lastDiagnostic_ = diagnostic;
    if (onDiagnostic)
        onDiagnostic(diagnostic);
    if (completion)
        completion(confirmed, recoveryRequired);
}

void UnifiedLiteralTransport::run(const UnifiedInputState::Request& request, Pasteboard& board, Driver driver,
                                  RunOptions options, Completion completion)
{
    auto r = std::make_shared<Run>();
    r->request = request;
    r->board = &board;
    r->driver = std::move(driver);
    r->options = std::move(options);
    r->completion = std::move(completion);
    r->start = now();
    const bool zing = isZingSource(request.view.context.source);
    Diagnostic& diagnostic = r->diagnostic;
    diagnostic.sourceFamily = zing ? SourceFamily::Zing : SourceFamily::Other;
    diagnostic.literalCharacterCount = std::min(maximumCountedLiteral, Text::graphemeCount(request.view.literal));

    auto refuse = [&](Outcome outcome) {
        diagnostic.phase = Phase::Preflight;
        diagnostic.outcome = outcome;
        diagnostic.elapsedMilliseconds = std::clamp(int((now() - r->start) * 1000), 0, maximumElapsed);
        report(diagnostic, r->completion, false, false);
    };
    if (active_)
        return refuse(Outcome::Busy);
    if (pendingRestore_)
        return refuse(Outcome::PendingClipboardRecovery);
    auto defaultKey = [this](QChar c) -> std::optional<uint16_t> {
        return inputSources_ ? layoutKey(*inputSources_, c, ModifierKeyState::Command) : std::nullopt;
    };
    const auto copyKey = r->options.copyKey ? r->options.copyKey() : defaultKey(u'c');
    const auto cutKey = r->options.cutKey ? r->options.cutKey() : defaultKey(u'x');
    if (!copyKey || !cutKey)
        return refuse(Outcome::CommandLayoutUnavailable);
    r->copyKey = *copyKey;
    r->cutKey = *cutKey;
    if (!r->valid())
        return refuse(Outcome::InvalidDestination);
    if (request.deadline < r->start)
        return refuse(Outcome::ExpiredBeforeStart);
    const auto image = r->options.prepared ? r->options.prepared : ClipboardImage::capture(board);
    if (!image || image->generation != board.changeCount() || image->boardName != board.name())
        return refuse(Outcome::ClipboardUnavailable);
    r->image = *image;
    if (zing) {
        std::optional<std::pair<uint16_t, uint16_t>> keys;
        if (r->options.preparationKeys) {
            keys = r->options.preparationKeys();
        } else if (inputSources_) {
            const auto b = layoutKey(*inputSources_, u'b', 0);
            const auto f = layoutKey(*inputSources_, u'f', 0);
            if (b && f)
                keys = std::make_pair(*b, *f);
        }
        if (!keys)
            return refuse(Outcome::CompositionLayoutUnavailable);
        if (!r->valid() || r->interrupted() || !r->driver.prepareComposition
            || !r->driver.prepareComposition(keys->first, keys->second, r->pid()))
            return refuse(Outcome::CompositionPreparationRejected);
        diagnostic.preparationApplied = true;
    }

    // From here on the destination may change: every end cleans up and settles the clipboard.
    r->baseline = board.changeCount();
    diagnostic.phase = Phase::LiteralSelection;
    active_ = true;
    for (int i = Text::graphemeCount(request.view.literal); i > 0; --i) {
        if (r->interrupted() || !r->driver.key(KeyCode::LeftArrow, EventFlag::Shift, r->pid()))
            return end(r, r->interrupted() ? Outcome::Interrupted : Outcome::SelectionPostRejected, false);
        diagnostic.selectionIssued = true;
    }
    diagnostic.phase = Phase::LiteralCopy;
    if (!r->valid() || !r->driver.key(r->copyKey, EventFlag::Command, r->pid()))
        return end(r, r->valid() ? Outcome::CopyPostRejected : Outcome::InvalidDestination, false);
    r->chordsQueued = 1;
    std::weak_ptr<int> alive = alive_;
    timer_ = mainQueue_.scheduleRepeating(tickInterval, [this, alive, r] {
        if (!alive.expired())
            tick(r);
    });
}

void UnifiedLiteralTransport::tick(const std::shared_ptr<Run>& r)
{
    if (r->ended)
        return;
    Pasteboard& board = *r->board;
    const UnifiedInputState::Request& request = r->request;
    Diagnostic& diagnostic = r->diagnostic;
    const int64_t count = board.changeCount();
    const double at = now();
    if (!r->valid())
        return end(r, Outcome::InvalidDestination, false);
    if (r->interrupted())
        return end(r, Outcome::Interrupted, true);
    if (count == r->baseline) {
        if (at >= request.deadline) {
            const Outcome timeouts[] = {Outcome::LiteralCopyTimeout, Outcome::CutReceiptTimeout,
                                        Outcome::UnicodeReceiptTimeout};
            end(r, timeouts[r->stage], true);
        }
        return;
    }

    // A receipt: the clipboard changed after the program's chord.
    const int64_t receipt = board.changeCount();
    const std::optional<QString> copied = receiptText(board);
    ++r->receipts;
    diagnostic.copiedCharacterCount = copied ? int(std::min<qsizetype>(copied->size(), maximumCountedCopy)) : -1;
    diagnostic.copyEqualsQueryWithoutTrigger = copied && *copied == request.view.literal.mid(1);
    diagnostic.copyEqualsAllowedTriggerVariant =
        copied && request.allowedTriggerVariant && *copied == *request.allowedTriggerVariant;
    if (board.changeCount() != receipt || !r->valid())
        return end(r, r->valid() ? Outcome::ClipboardChangedDuringRead : Outcome::InvalidDestination, false);
    r->own = receipt; // read the same before and after: the program's own write, whatever it holds
    if (r->stage == 1)
        r->cutText = copied;

    if (r->stage == 2) {
        if (copied == request.value && at <= request.deadline && !r->interrupted())
            return end(r, Outcome::Confirmed, true);
        return end(r, at > request.deadline ? Outcome::UnicodeReceiptTimeout : Outcome::UnicodeReceiptMismatch, true);
    }
    if (copied != request.view.literal || at > request.deadline) {
        const bool late = at > request.deadline;
        if (r->stage == 0)
            return end(r, late ? Outcome::LiteralCopyTimeout : Outcome::LiteralMismatch, true);
        return end(r, late ? Outcome::CutReceiptTimeout : Outcome::CutReceiptMismatch, true);
    }
    r->baseline = receipt;
    const auto failure = [&](Outcome rejected) {
        if (r->interrupted())
            return Outcome::Interrupted;
        return r->valid() ? rejected : Outcome::InvalidDestination;
    };
    const auto ready = [&] { return r->valid() && !r->interrupted() && board.changeCount() == receipt; };
    if (r->stage == 0) {
        r->stage = 1;
        diagnostic.phase = Phase::CutReceipt;
        const auto& cut = r->driver.cut ? r->driver.cut : r->driver.key;
        if (!ready() || !cut(r->cutKey, EventFlag::Command, r->pid()))
            return end(r, failure(Outcome::CutPostRejected), false);
        diagnostic.cutIssued = true;
        r->chordsQueued = 2;
        return;
    }
    r->stage = 2;
    diagnostic.phase = Phase::UnicodeReceipt;
    if (!ready() || !r->driver.unicode(request.value, r->pid()))
        return end(r, failure(Outcome::UnicodePostRejected), false);
    r->textQueued = true;
    for (int i = Text::graphemeCount(request.value); i > 0; --i) {
        if (r->interrupted() || !r->driver.key(KeyCode::LeftArrow, EventFlag::Shift, r->pid()))
            return end(r, r->interrupted() ? Outcome::Interrupted : Outcome::SelectionPostRejected, false);
    }
    if (!r->valid() || r->interrupted() || !r->driver.key(r->copyKey, EventFlag::Command, r->pid()))
        return end(r, failure(Outcome::CopyPostRejected), false);
    r->chordsQueued = 3;
}

void UnifiedLiteralTransport::end(const std::shared_ptr<Run>& r, Outcome outcome, bool rightArrow)
{
    if (r->ended)
        return;
    r->ended = true;
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    r->diagnostic.outcome = outcome;
    r->diagnostic.elapsedMilliseconds = std::clamp(int((now() - r->start) * 1000), 0, maximumElapsed);
    // Nothing queued before the end may post after it; the poster's clean-up collapses what it selected.
    if (r->driver.cancel)
        r->driver.cancel();
    else if (rightArrow)
        r->driver.key(KeyCode::RightArrow, 0, r->pid());
    if (!r->driver.afterDrain)
        return settle(r);
    std::weak_ptr<int> alive = alive_;
    r->driver.afterDrain([this, alive, r] {
        if (!alive.expired())
            settle(r);
    });
}

void UnifiedLiteralTransport::settle(const std::shared_ptr<Run>& r)
{
    const Driver::Posted posted =
        r->driver.posted ? r->driver.posted() : Driver::Posted{r->chordsQueued, r->textQueued ? 1 : 0};
    r->chordsQueued = int(posted.chords);
    r->textQueued = posted.texts > 0;
    if (r->diagnostic.outcome != Outcome::Confirmed && posted.chords > r->receipts)
        return watchLateReceipt(r);
    conclude(r);
}

void UnifiedLiteralTransport::watchLateReceipt(const std::shared_ptr<Run>& r)
{
    // The last chord went out and its receipt has not come: the first change
    // within the watch is that chord's; later ones belong to others.
    const double until = now() + lateReceiptWatch;
    std::weak_ptr<int> alive = alive_;
    r->watch = mainQueue_.scheduleRepeating(tickInterval, [this, alive, r, until] {
        if (!r->watch)
            return;
        if (alive.expired()) {
            r->watch->invalidate(); // the transport is gone: so is the watch
            r->watch.reset();
            return;
        }
        Pasteboard& board = *r->board;
        const int64_t count = board.changeCount();
        if (count != r->baseline) {
            const std::optional<QString> copied = receiptText(board);
            if (board.changeCount() == count) {
                r->own = count;
                if (r->chordsQueued == 2)
                    r->cutText = copied;
            }
            ++r->receipts;
        } else if (now() < until) {
            return;
        } else if (r->chordsQueued == 2) {
            r->cutUnseen = true;
        }
        r->watch->invalidate();
        r->watch.reset();
        conclude(r);
    });
}

void UnifiedLiteralTransport::conclude(const std::shared_ptr<Run>& r)
{
    Pasteboard& board = *r->board;
    const bool confirmed = r->diagnostic.outcome == Outcome::Confirmed;
    // The token was cut and no value confirmed in its place: the user gets the token back from the notice.
    const bool lost = !confirmed && r->chordsQueued >= 2 && !r->cutUnseen;
    bool recovery = false;
    bool reportLost = false;
    if (lost) {
        recovery = true;
        const bool cutKnown = r->cutText.has_value() && r->receipts >= 2;
        if (cutKnown && *r->cutText == r->request.view.literal) {
            r->image.restore(board, *r->own);
            reportLost = true;
        } else {
            // Other text stays for the user to paste back; the saved clipboard waits for a restore on request.
            pendingRestore_ = PendingRestore{r->image, &board, r->own.value_or(r->image.generation)};
            reportLost = !cutKnown;
        }
    } else if (r->own) {
        r->image.restore(board, *r->own);
    }
    active_ = false;
    if (reportLost && onLostText)
        onLostText(r->request.view.literal);
    report(r->diagnostic, r->completion, confirmed, recovery);
}

bool UnifiedLiteralTransport::restorePendingClipboard()
{
    if (!pendingRestore_)
        return false;
    const PendingRestore pending = *pendingRestore_;
    if (!pending.board || pending.board->changeCount() != pending.owned)
        return false;
    pending.image.restore(*pending.board, pending.owned);
    pendingRestore_.reset();
    return true;
}

std::optional<UnifiedLiteralTransport::ClipboardImage> UnifiedLiteralTransport::takePendingRestore()
{
    if (!pendingRestore_)
        return std::nullopt;
    const ClipboardImage image = pendingRestore_->image;
    pendingRestore_.reset();
    return image;
}

// Stored texts

QString toString(UnifiedLiteralTransport::Phase phase)
{
    using Phase = UnifiedLiteralTransport::Phase;
    switch (phase) {
    case Phase::Preflight: return u"preflight"_s;
    case Phase::LiteralSelection: return u"literalSelection"_s;
    case Phase::LiteralCopy: return u"literalCopy"_s;
    case Phase::CutReceipt: return u"cutReceipt"_s;
    case Phase::UnicodeReceipt: return u"unicodeReceipt"_s;
    }
    return {};
}

QString toString(UnifiedLiteralTransport::SourceFamily family)
{
    return family == UnifiedLiteralTransport::SourceFamily::Zing ? u"zing"_s : u"other"_s;
}

QString toString(UnifiedLiteralTransport::Outcome outcome)
{
    using Outcome = UnifiedLiteralTransport::Outcome;
    switch (outcome) {
    case Outcome::Confirmed: return u"confirmed"_s;
    case Outcome::Busy: return u"busy"_s;
    case Outcome::PendingClipboardRecovery: return u"pendingClipboardRecovery"_s;
    case Outcome::CommandLayoutUnavailable: return u"commandLayoutUnavailable"_s;
    case Outcome::InvalidDestination: return u"invalidDestination"_s;
    case Outcome::ExpiredBeforeStart: return u"expiredBeforeStart"_s;
    case Outcome::ClipboardUnavailable: return u"clipboardUnavailable"_s;
    case Outcome::SelectionPostRejected: return u"selectionPostRejected"_s;
    case Outcome::CopyPostRejected: return u"copyPostRejected"_s;
    case Outcome::CompositionLayoutUnavailable: return u"compositionLayoutUnavailable"_s;
    case Outcome::CompositionPreparationRejected: return u"compositionPreparationRejected"_s;
    case Outcome::Interrupted: return u"interrupted"_s;
    case Outcome::LiteralMismatch: return u"literalMismatch"_s;
    case Outcome::CutReceiptMismatch: return u"cutReceiptMismatch"_s;
    case Outcome::UnicodeReceiptMismatch: return u"unicodeReceiptMismatch"_s;
    case Outcome::ClipboardChangedDuringRead: return u"clipboardChangedDuringRead"_s;
    case Outcome::CutPostRejected: return u"cutPostRejected"_s;
    case Outcome::UnicodePostRejected: return u"unicodePostRejected"_s;
    case Outcome::LiteralCopyTimeout: return u"literalCopyTimeout"_s;
    case Outcome::CutReceiptTimeout: return u"cutReceiptTimeout"_s;
    case Outcome::UnicodeReceiptTimeout: return u"unicodeReceiptTimeout"_s;
    }
    return {};
}

} // namespace pictokey
