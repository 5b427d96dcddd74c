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
    std::optional<ClipboardImage> image;
    if (const OriginalHook& hook = lineClipboardOriginalIfOwned()) {
        // The tracked paste's value is on the clipboard: the user's clipboard is the one it saved.
        if (auto saved = hook(board, count); saved && saved->boardName == board.name() && board.changeCount() == count)
            image = ClipboardImage{count, board.name(), saved->items, std::nullopt};
    }
    if (!image) {
        auto items = board.readAllItems(byteLimit);
        if (!items || board.changeCount() != count)
            return std::nullopt;
        image = ClipboardImage{count, board.name(), std::move(*items), std::nullopt};
    }
    image->selection = captureSelection(board, image->items);
    return image;
}

void UnifiedLiteralTransport::ClipboardImage::captureInBackground(
    Pasteboard& board, std::function<void(std::optional<ClipboardImage>)> done)
{
    if (board.accessBehavior() == Pasteboard::AccessBehavior::AlwaysDeny)
        return done(std::nullopt);
    const int64_t count = board.changeCount();
    if (const OriginalHook& hook = lineClipboardOriginalIfOwned()) {
        if (auto saved = hook(board, count); saved && saved->boardName == board.name() && board.changeCount() == count)
            return done(capture(board));
    }
    Pasteboard* target = &board;
    board.readAllItemsInBackground(byteLimit, [target, count, done = std::move(done)](auto items) {
        if (!items || target->changeCount() != count)
            return done(std::nullopt);
        ClipboardImage image{count, target->name(), std::move(*items), std::nullopt};
        image.selection = captureSelection(*target, image.items);
        done(std::move(image));
    });
}

std::optional<UnifiedLiteralTransport::ClipboardImage::Selection>
UnifiedLiteralTransport::ClipboardImage::captureSelection(Pasteboard& board, const QList<PasteboardItem>& items)
{
    Pasteboard* selection = board.selectionBoard();
    if (!selection)
        return std::nullopt;
    qsizetype used = 0;
    for (const PasteboardItem& item : items)
        used += item.byteCount();
    const int64_t count = selection->changeCount();
    auto read = selection->readAllItems(byteLimit - used);
    if (!read || selection->changeCount() != count)
        return std::nullopt;
    return Selection{count, std::move(*read)};
}

void UnifiedLiteralTransport::ClipboardImage::restoreSelection(Pasteboard& board) const
{
    Pasteboard* current = board.selectionBoard();
    if (!selection || !current || current->changeCount() == selection->generation)
        return;
    if (selection->items.isEmpty())
        current->clearContents();
    else
        current->writeItems(selection->items);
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
    bool ended = false;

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
    endLateWatch();
    if (selectionWatch_)
        selectionWatch_->invalidate();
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
    // A new run's own chords and receipts would be taken for the old run's late ones.
    endLateWatch();
    r->baseline = board.changeCount();
    diagnostic.phase = Phase::LiteralSelection;
    active_ = true;
    current_ = r;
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
    conclude(r, r->diagnostic.outcome != Outcome::Confirmed && posted.chords > r->receipts);
}

void UnifiedLiteralTransport::conclude(const std::shared_ptr<Run>& r, bool unreceipted)
{
    Pasteboard& board = *r->board;
    // Selecting the token and the value gave the destination the selection: the user's comes back.
    if (r->diagnostic.selectionIssued)
        giveSelectionBack(board, r->image);
    const bool confirmed = r->diagnostic.outcome == Outcome::Confirmed;
    // The clipboard as the run last knew it: a change past it is a held chord's or someone else's.
    int64_t known = r->baseline;
    const auto restoreOverOwn = [&] {
        if (!r->own || board.changeCount() != *r->own)
            return;
        r->image.restore(board, *r->own);
        known = board.changeCount();
    };
    // The cut went out and no value was confirmed in its place: unless its receipt shows other text,
    // the user gets the token back from the notice (a cut still held by the destination may run later).
    const bool lost = !confirmed && r->chordsQueued >= 2;
    bool recovery = false;
    bool reportLost = false;
    std::optional<QString> moved;
    if (lost) {
        recovery = true;
        const bool cutKnown = r->cutText.has_value() && r->receipts >= 2;
        if (!cutKnown || *r->cutText == r->request.view.literal) {
            restoreOverOwn();
            reportLost = true;
        } else {
            // Other text stays for the user to paste back; the saved clipboard waits for a restore on request.
            pendingRestore_ = PendingRestore{r->image, &board, r->own.value_or(r->image.generation)};
            if (!r->cutText->isEmpty())
                moved = *r->cutText;
        }
    } else {
        restoreOverOwn();
    }
    active_ = false;
    if (current_ == r)
        current_.reset();
    if (unreceipted)
        watchLateChords(r, known);
    if (reportLost && onLostText)
        onLostText(r->request.view.literal);
    if (moved && onMovedText)
        onMovedText(*moved);
    if (unreceipted && onClipboardOffered)
        onClipboardOffered(r->image);
    report(r->diagnostic, r->completion, confirmed, recovery);
}

// Watching for chords that went out without their receipts

namespace {

// The most characters a selection the run posted covered: the token's, or the value's once it was typed.
int selectionWidth(const UnifiedInputState::Request& request, bool textQueued)
{
    const int token = Text::graphemeCount(request.view.literal);
    return textQueued ? std::max(token, Text::graphemeCount(request.value)) : token;
}

} // namespace

bool UnifiedLiteralTransport::heldChordText(const Run& r, const std::optional<QString>& copied)
{
    // What the run's copy or cut could put there: the token, the value, or one line its selection could cover.
    return copied && !copied->isEmpty()
        && (*copied == r.request.view.literal || *copied == r.request.value
            || (!copied->contains(u'\n') && !copied->contains(u'\r')
                && Text::graphemeCount(*copied) <= selectionWidth(r.request, r.textQueued)));
}

struct UnifiedLiteralTransport::LateWatch {
    std::shared_ptr<Run> run;
    std::shared_ptr<Timer> timer;
    int64_t seen = 0; // the change count looked at last
    double until = 0;
    std::optional<double> answered;
};

void UnifiedLiteralTransport::watchLateChords(const std::shared_ptr<Run>& r, int64_t known)
{
    endLateWatch();
    auto watch = std::make_shared<LateWatch>();
    watch->run = r;
    watch->seen = known;
    watch->until = now() + lateWatchLimit;
    late_ = watch;
    std::weak_ptr<int> alive = alive_;
    std::weak_ptr<LateWatch> weak = watch;
    watch->timer = mainQueue_.scheduleRepeating(tickInterval, [this, alive, weak] {
        const auto w = weak.lock();
        if (alive.expired() || !w) {
            if (w && w->timer)
                w->timer->invalidate(); // the transport is gone: so is the watch
            return;
        }
        lateTick();
    });
    lateTick(); // a chord that landed before the run could read its receipt
}

void UnifiedLiteralTransport::lateTick()
{
    const std::shared_ptr<LateWatch> w = late_;
    if (!w)
        return;
    const Run& r = *w->run;
    Pasteboard& board = *r.board;
    const int64_t count = board.changeCount();
    if (count != w->seen) {
        const std::optional<QString> copied = receiptText(board);
        if (board.changeCount() != count)
            return; // read again at the next tick
        w->seen = count;
        // The held chord's copy or cut; anything else is another application's (or the user's) and stays.
        const bool held = heldChordText(r, copied);
        if (held) {
            r.image.restore(board, count);
            w->seen = board.changeCount();
        }
    }
    const double at = now();
    if (at >= w->until || (w->answered && at >= *w->answered + lateAnswerGrace))
        endLateWatch();
}

void UnifiedLiteralTransport::endLateWatch()
{
    if (!late_)
        return;
    if (late_->timer)
        late_->timer->invalidate();
    late_.reset();
}

void UnifiedLiteralTransport::destinationAnswered(int32_t pid)
{
    if (late_ && !late_->answered && late_->run->pid() == pid)
        late_->answered = now();
}

void UnifiedLiteralTransport::settleNow()
{
    if (late_) {
        lateTick(); // a change already there is judged first
        endLateWatch();
    }
    // A run still under way: its last receipt is the program's write, and a change since that its
    // chord could have made is its receipt not read yet.
    if (!current_)
        return;
    const Run& r = *current_;
    Pasteboard& board = *r.board;
    const int64_t count = board.changeCount();
    if (r.own && count == *r.own) {
        r.image.restore(board, count);
    } else if (count != r.baseline) {
        const std::optional<QString> copied = receiptText(board);
        if (board.changeCount() == count && heldChordText(r, copied))
            r.image.restore(board, count);
    }
}

void UnifiedLiteralTransport::giveSelectionBack(Pasteboard& board, const ClipboardImage& image)
{
    Pasteboard* selection = board.selectionBoard();
    if (!selection || !image.selection)
        return;
    if (selectionWatch_)
        selectionWatch_->invalidate();
    selectionWatch_.reset();
    image.restoreSelection(board);
    const double until = now() + selectionReturnWatch;
    auto left = std::make_shared<int64_t>(selection->changeCount());
    std::weak_ptr<int> alive = alive_;
    Pasteboard* target = &board;
    selectionWatch_ = mainQueue_.scheduleRepeating(selectionWatchInterval, [this, alive, target, image, until, left] {
        if (alive.expired())
            return;
        Pasteboard* current = target->selectionBoard();
        if (current && current->changeCount() != *left) {
            image.restoreSelection(*target);
            *left = current->changeCount();
        }
        if (now() >= until && selectionWatch_) {
            selectionWatch_->invalidate();
            selectionWatch_.reset();
        }
    });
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
