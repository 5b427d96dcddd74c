#pragma once
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/StepTimes.h"
#include "Foundation/Text.h"
#include "Platform/Accessibility.h"
#include "Platform/Pasteboard.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pictokey {

// A field's whole text with its selected range (length 0: a caret).
struct InlineEditorSnapshot {
    QString text;
    TextRange selection;
    bool operator==(const InlineEditorSnapshot&) const = default;
};

// Every item of the pasteboard, each with every type's bytes, in order.
struct InlineClipboardBackup {
    QList<PasteboardItem> items;
    bool operator==(const InlineClipboardBackup&) const = default;
};

// How a paste reached the destination.
enum class PasteRoute {
    Menu, // its Paste menu item, pressed through Accessibility
    Key,  // the paste chord, posted as key events
};

namespace InlineReplacementPolicy {
// Whether a direct write of the selected text is tried before a paste: only
// while an input method (not a plain layout) is current and nothing is composing.
bool prefersSelectedTextReplacement(bool markedRangeReported, bool isKeyboardLayout,
                                    const std::optional<QString>& bundleIdentifier);
bool isChrome(const std::optional<QString>& bundleIdentifier);
} // namespace InlineReplacementPolicy

// What the flow needs of the platform. Every call is made on the main thread
// and answers at once, except schedule().
template <class H>
concept InlineReplacementHost = requires(H host, const typename H::Element& element, int32_t pid, TextRange range,
                                         const QString& text, const InlineClipboardBackup& backup,
                                         std::function<bool()> isReady, std::function<void()> work)
{
    {
        host.focusedElement(pid)
        } -> std::same_as<std::optional<typename H::Element>>;
    {
        host.isSameElement(element, element)
        } -> std::same_as<bool>;
    {
        host.snapshot(element)
        } -> std::same_as<std::optional<InlineEditorSnapshot>>;
    {
        host.patientSnapshot(pid, element)
        } -> std::same_as<std::optional<InlineEditorSnapshot>>;
    {
        host.selectedText(element)
        } -> std::same_as<std::optional<QString>>;
    {
        host.rangeText(element, range)
        } -> std::same_as<std::optional<QString>>;
    {
        host.setSelectedRange(range, element)
        } -> std::same_as<AXError>;
    {
        host.selectBackward(1)
        } -> std::same_as<bool>;
    {
        host.canSetSelectedText(element)
        } -> std::same_as<bool>;
    {
        host.setSelectedText(text, element)
        } -> std::same_as<bool>;
    {
        host.bundleIdentifier(pid)
        } -> std::same_as<std::optional<QString>>;
    {
        host.clipboardChangeCount()
        } -> std::same_as<int64_t>;
    {
        host.saveClipboard()
        } -> std::same_as<std::optional<InlineClipboardBackup>>;
    {
        host.writeClipboard(text)
        } -> std::same_as<std::optional<int64_t>>;
    host.restoreClipboard(backup);
    {
        host.postPaste(pid, std::optional<QString>(), isReady)
        } -> std::same_as<std::optional<PasteRoute>>;
    host.schedule(0.05, work);
};

// Where one replacement's time goes: each lap is the time since the previous
// one (waits included), so the laps add up to the whole. Step names and
// milliseconds only.
class InlineReplacementTiming {
public:
    // The system clock with PICTOKEY_REPLACEMENT_TIMING=1 in the environment, else none (timing off).
    static const Clock* clockFromEnvironment();

    InlineReplacementTiming() = default;
    explicit InlineReplacementTiming(const Clock* clock);
    bool isOn() const { return clock_ != nullptr; }
    void lap(const QString& step);
    // Uptime when the replacement began.
    double startedAt() const { return startedAt_; }
    // One field per lap, in order ("step" = milliseconds), then "total".
    QList<Log::Field> fields() const;

private:
    const Clock* clock_ = nullptr;
    double startedAt_ = 0;
    double last_ = 0;
    QList<std::pair<QString, double>> laps_;
};

namespace InlineReplacementRules {
// After equals before with exactly one occurrence of the token replaced by the
// value, ignoring U+200B and U+FEFF anywhere in either text.
bool matchesReplacement(const QString& before, const QString& after, const QString& token, const QString& emoji);
// The details of an unconfirmed replacement: only lengths and positions.
QString failureDetails(qsizetype originalLength, const InlineEditorSnapshot& current, TextRange range,
                       const QString& emoji);
const Log& log();
// Where Chromium reports a selection of the text (UTF-16 units) after astral characters (emoji): it
// converts each end to code points twice. An end that the second conversion puts inside an astral
// character leaves no selection reported, only the caret at its focus (the end arrows moved, or the
// range's end after a write), which Chromium reports exactly.
TextRange selectionAsChromiumReports(const QString& text, TextRange selection, bool focusAtStart);
// Where the caret stands when `after` is `before` with letters typed at the token's end (the text
// before that end and after it unchanged, and longer): the end of the grown token. None otherwise.
std::optional<int64_t> caretAfterGrownToken(const QString& before, const QString& after, TextRange token);
} // namespace InlineReplacementRules

// Replaces a typed token in another application's field by a value: selects
// the token (through Accessibility, or with Shift+Left Arrow), writes the value
// directly or pastes it with the user's clipboard saved and given back,
// watches the field until the replacement shows, and retries a paste that
// never arrived. One replacement at a time; main thread only.
template <InlineReplacementHost Host> class InlineReplacementFlow {
public:
    using Element = typename Host::Element;

    // Delays and limits, in seconds and counts.
    static constexpr double selectionSettleDelay = 0.06;
    static constexpr double arrowsSettleDelay = 0.08;
    static constexpr int lateSelectionLooks = 3; // more settle waits while the caret has not moved
    static constexpr int lateArrowLooks = 10;    // the same while posted arrows show no progress
    static constexpr int mostArrowLooks = 40;    // and at most this many in all
    static constexpr double lateArrowsRecheckDelay = 0.5;
    // A destination that does not answer a read in time (a browser building its accessible tree on
    // first use) is asked again this many times, one settle wait apart, before a step gives up on it.
    static constexpr int unreadableLooks = 12;
    static constexpr double checkInterval = 0.05;
    static constexpr double checkWindow = 0.4;
    // A destination busy taking a paste shows the token still selected, nothing changed: the checks go on
    // that long (from the paste) before the paste counts as lost.
    static constexpr double pendingPasteWindow = 1.5;
    static constexpr int maximumPastes = 3;
    static constexpr double failedRestoreDelay = 0.7;
    static constexpr double keysHeldInterval = 0.002;
    static constexpr double keysHeldWindow = 1.0;

    explicit InlineReplacementFlow(std::shared_ptr<Host> host)
        : host_(std::move(host)), clipboard_(std::make_shared<ClipboardSlot>()), life_(std::make_shared<char>())
    { }
    InlineReplacementFlow(const InlineReplacementFlow&) = delete;
    InlineReplacementFlow& operator=(const InlineReplacementFlow&) = delete;

    // Starts replacing the token at the range (UTF-16 units of the field) by
    // the value in the focused element of the process. True: the completion
    // runs exactly once, later, with the outcome. False: refused, and the
    // completion never runs.
    bool replace(const QString& token, TextRange range, const QString& emoji, int32_t pid,
                 bool prefersSelectedTextReplacement, std::function<bool()> isStillValid,
                 const std::function<void(bool)>& completion)
    {
        return replace(token, range, emoji, pid, prefersSelectedTextReplacement, std::move(isStillValid), nullptr,
                       completion);
    }

    // The same, selecting the token only once keysHeld answers true: a key the user types
    // meanwhile must not land on the selected token. Without that within keysHeldWindow, the
    // replacement fails with nothing selected. `heldField`, when given, is the field a key that came
    // through the program's keyboard grab was checked in: toolkits report no focus while another
    // client holds the keyboard, so it stands in for a focus that cannot be read.
    bool replace(const QString& token, TextRange range, const QString& emoji, int32_t pid,
                 bool prefersSelectedTextReplacement, std::function<bool()> isStillValid,
                 std::function<bool()> keysHeld, const std::function<void(bool)>& completion,
                 const std::optional<Element>& heldField = std::nullopt)
    {
        if (!isStillValid)
            isStillValid = [] { return true; };
        InlineReplacementTiming timing(timingClock_);
        std::optional<Element> element;
        std::optional<InlineEditorSnapshot> snapshot;
        const bool accepted = [&] {
            if (targetPID_ || !isStillValid())
                return false;
            element = host_->focusedElement(pid);
            if (!element)
                element = heldField;
            if (!element)
                return false;
            snapshot = host_->snapshot(*element);
            if (!snapshot || range.length <= 0 || host_->rangeText(*element, range) != token)
                return false;
            const TextRange caret = snapshot->selection;
            return caret.length == 0 && range.location <= caret.location && caret.location <= range.end();
        }();
        if (!accepted) {
            lastFailure_ = QStringLiteral("precheck");
            lastSteps_.clear();
            InlineReplacementRules::log().write(QStringLiteral("replacement-refused"),
                                                {{QStringLiteral("reason"), lastFailure_}});
            return false;
        }
        targetPID_ = pid;
        auto tx = std::make_shared<Transaction>();
        tx->emoji = emoji;
        tx->token = token;
        tx->range = range;
        tx->pid = pid;
        tx->element = *element;
        tx->original = *snapshot;
        tx->prefersSelectedTextReplacement = prefersSelectedTextReplacement;
        tx->isStillValid = std::move(isStillValid);
        tx->completion = completion;
        tx->timing = timing;
        tx->keysHeld = std::move(keysHeld);
        tx->timing.lap(QStringLiteral("precheck"));
        StepTimes::mark("precheck");
        if (tx->keysHeld && !tx->keysHeld()) {
            awaitingHeldKeys_ = true;
            if (onAwaitingHeldKeys)
                onAwaitingHeldKeys();
            after(keysHeldInterval, [this, tx] { awaitHeldKeys(tx, keysHeldInterval); });
        } else {
            selectToken(tx, true);
        }
        return true;
    }

    // The reason of the last replacement that ended (empty after a success) and its steps, joined by ",".
    const QString& lastFailure() const { return lastFailure_; }
    const QString& lastSteps() const { return lastSteps_; }
    std::optional<int32_t> targetPID() const { return targetPID_; }
    // Any thread: a replacement waits for the user's keys to be held before it selects its token.
    bool awaitsHeldKeys() const { return awaitingHeldKeys_.load(); }
    // Called (main thread) as a replacement starts that wait, for whoever must not poll for it.
    std::function<void()> onAwaitingHeldKeys;
    // Times each replacement's steps with the clock (none: off), logged when it ends;
    // the last ended replacement's laps stay readable.
    void timeWith(const Clock* clock) { timingClock_ = clock; }
    const InlineReplacementTiming& lastTiming() const { return lastTiming_; }
    // Whether the pasteboard may still hold a value of the flow, with the user's clipboard waiting to come back.
    bool holdsClipboard() const { return clipboard_->ownership != nullptr; }

    // Gives the user's clipboard back now instead of after the delay of a
    // failure (the program calls it when it stops); only while the pasteboard
    // still holds the flow's value.
    void restorePendingClipboard()
    {
        if (auto ownership = clipboard_->ownership)
            restore(clipboard_, host_, ownership);
    }

    static bool matchesReplacement(const QString& before, const QString& after, const QString& token,
                                   const QString& emoji)
    {
        return InlineReplacementRules::matchesReplacement(before, after, token, emoji);
    }

private:
    // The value the flow last put on the pasteboard and the user's clipboard from before.
    struct ClipboardOwnership {
        InlineClipboardBackup backup;
        int64_t changeCount = 0; // right after the flow's write
    };
    // Shared with a delayed restore, which runs even when the flow is gone.
    struct ClipboardSlot {
        std::shared_ptr<ClipboardOwnership> ownership;
    };

    // The user's clipboard as it was at a change count: exact while the count stays.
    struct SavedClipboard {
        InlineClipboardBackup backup;
        int64_t changeCount = 0;
    };

    struct Transaction {
        QString emoji;
        QString token;
        TextRange range;
        int32_t pid = 0;
        Element element{};
        InlineEditorSnapshot original;
        bool prefersSelectedTextReplacement = false;
        std::function<bool()> isStillValid;
        std::function<bool()> keysHeld;
        std::function<void(bool)> completion;
        int pastes = 0;
        std::shared_ptr<ClipboardOwnership> clipboard;
        std::optional<SavedClipboard> savedClipboard; // read while the selection settled
        std::optional<std::optional<QString>> bundleIdentifier;
        QStringList steps;
        InlineReplacementTiming timing;
        bool selectionWritten = false; // the token's selection was asked for
        bool offsetsUntrusted = false; // the field reads selections as Chromium does (see chromiumReading())
        bool selectedBackward = false; // by arrows: the selection's focus is the token's start
        int unreadableLooksLeft = unreadableLooks; // shared by every step of the replacement
        bool finished = false;
    };
    using TransactionPtr = std::shared_ptr<Transaction>;

    // Runs the step later, only while the flow still exists.
    void after(double seconds, std::function<void()> step)
    {
        host_->schedule(seconds, [life = std::weak_ptr<char>(life_), step = std::move(step)] {
            if (!life.expired())
                step();
        });
    }

    // A read that got no answer is asked again after a settle wait, while the budget lasts: true when
    // the step was scheduled again.
    bool lookAgainIfUnreadable(Transaction& tx, const std::optional<InlineEditorSnapshot>& state,
                               std::function<void()> step)
    {
        if (state || tx.unreadableLooksLeft <= 0)
            return false;
        --tx.unreadableLooksLeft;
        InlineReplacementRules::log().write(QStringLiteral("field-unanswered"),
                                            {{QStringLiteral("looksLeft"), QString::number(tx.unreadableLooksLeft)}});
        after(selectionSettleDelay, std::move(step));
        return true;
    }

    // The field's state, when the focus is still the transaction's element.
    std::optional<InlineEditorSnapshot> current(const Transaction& tx)
    {
        const auto focused = host_->focusedElement(tx.pid);
        if (!focused || !host_->isSameElement(*focused, tx.element))
            return std::nullopt;
        return host_->snapshot(tx.element);
    }

    // The token is selected: exactly its range, or, where the field misreports selection offsets
    // (Chromium, after astral characters), exactly how that field reports the token selected. A caret
    // counts only where arrows moved it to the token's start: after a write it stands where it stood.
    static bool isTokenSelected(const Transaction& tx, const InlineEditorSnapshot& state)
    {
        if (state.text != tx.original.text)
            return false;
        if (state.selection == tx.range)
            return true;
        const TextRange reading = chromiumReading(tx, tx.selectedBackward);
        return tx.offsetsUntrusted && state.selection == reading && (reading.length > 0 || tx.selectedBackward);
    }

    static TextRange chromiumReading(const Transaction& tx, bool backward)
    {
        return InlineReplacementRules::selectionAsChromiumReports(tx.original.text, tx.range, backward);
    }

    // The selected text is what the field shows for the token: the token itself, or, where offsets
    // are misreported, the text at the offsets it reports.
    bool selectionHoldsToken(const Transaction& tx)
    {
        const auto selected = host_->selectedText(tx.element);
        if (!tx.offsetsUntrusted)
            return selected == tx.token;
        const TextRange reading = chromiumReading(tx, tx.selectedBackward);
        return selected == tx.original.text.mid(qsizetype(reading.location), qsizetype(reading.length));
    }

    static bool liesWithinToken(const Transaction& tx, TextRange selection)
    {
        return selection.location >= tx.range.location && selection.end() <= tx.range.end();
    }

    // What the field reads while only some of the arrows have arrived: the token's end, leftwards.
    static bool isPartOfTokenSelected(const Transaction& tx, TextRange read)
    {
        if (liesWithinToken(tx, read))
            return true;
        if (!tx.offsetsUntrusted)
            return false;
        for (const int boundary : Text::graphemeBoundaries(tx.original.text)) {
            const TextRange part{boundary, tx.range.end() - boundary};
            if (boundary > tx.range.location && boundary < tx.range.end()
                && InlineReplacementRules::selectionAsChromiumReports(tx.original.text, part, true) == read)
                return true;
        }
        return false;
    }

    static bool isCaretAtTokenEnd(const Transaction& tx, const InlineEditorSnapshot& state)
    {
        return state.text == tx.original.text && state.selection == TextRange{tx.range.end(), 0};
    }

    void awaitHeldKeys(const TransactionPtr& tx, double waited)
    {
        // A key seen meanwhile (one that reached the field before the hold) ends it here, unselected.
        if (!tx->isStillValid()) {
            awaitingHeldKeys_ = false;
            return finish(tx, false, QStringLiteral("interrupted"));
        }
        if (tx->keysHeld()) {
            awaitingHeldKeys_ = false;
            tx->timing.lap(QStringLiteral("keys-held"));
            return selectIfStillToken(tx);
        }
        if (waited + 1e-9 >= keysHeldWindow) {
            awaitingHeldKeys_ = false;
            return finish(tx, false, QStringLiteral("keys-not-held"));
        }
        after(keysHeldInterval, [this, tx, waited] { awaitHeldKeys(tx, waited + keysHeldInterval); });
    }

    // Time passed since the check: letters typed before the hold was in place may have reached the
    // field (one that shows them late, as a freshly started browser does). The token is read again
    // before it is selected; a field that changed meanwhile gets nothing selected.
    void selectIfStillToken(const TransactionPtr& tx)
    {
        if (!tx->isStillValid())
            return finish(tx, false, QStringLiteral("interrupted"));
        const auto state = current(*tx);
        if (lookAgainIfUnreadable(*tx, state, [this, tx] { selectIfStillToken(tx); }))
            return;
        if (!state || state->text != tx->original.text || state->selection != tx->original.selection) {
            InlineReplacementRules::log().write(QStringLiteral("token-changed"),
                                                {{QStringLiteral("read"), describeRead(state)}});
            return finish(tx, false, QStringLiteral("token-changed"));
        }
        tx->timing.lap(QStringLiteral("token-again"));
        selectToken(tx, true);
    }

    void selectToken(const TransactionPtr& tx, bool allowArrows)
    {
        tx->selectionWritten = true;
        const AXError result = host_->setSelectedRange(tx->range, tx->element);
        tx->timing.lap(QStringLiteral("select-write"));
        StepTimes::mark("select-write");
        after(selectionSettleDelay,
              [this, tx, allowArrows, result] { checkSelection(tx, allowArrows, result, lateSelectionLooks); });
        // The wait is already running: what is read now overlaps it.
        if (!tx->clipboard && !tx->prefersSelectedTextReplacement)
            readAheadOfPaste(*tx);
    }

    void checkSelection(const TransactionPtr& tx, bool allowArrows, AXError result, int looksLeft)
    {
        tx->timing.lap(QStringLiteral("settle"));
        if (!tx->isStillValid())
            return finish(tx, false, QStringLiteral("interrupted"));
        const auto state = current(*tx);
        if (lookAgainIfUnreadable(*tx, state, [this, tx, allowArrows, result, looksLeft] {
                checkSelection(tx, allowArrows, result, looksLeft);
            }))
            return;
        const bool unchanged = state && state->text == tx->original.text;
        const TextRange reading = chromiumReading(*tx, false);
        // The write shows exactly where a field that misreports selection offsets puts the
        // token: it is selected, and the field's selection is read that way from here on.
        if (unchanged && !tx->offsetsUntrusted && state->selection != tx->range && reading.length > 0
            && state->selection == reading) {
            tx->offsetsUntrusted = true;
            InlineReplacementRules::log().write(QStringLiteral("selection-offsets-misreported"));
        }
        if (state && isTokenSelected(*tx, *state)) {
            tx->timing.lap(QStringLiteral("select-check"));
            return paste(tx);
        }
        // Such a field cannot report this selection at all, only its caret, which stands where it stood:
        // the write may have applied unseen. Arrows from a caret put back at the token's end select it
        // where the caret, reported exactly, shows it.
        if (allowArrows && unchanged && reading != tx->range && reading.length == 0
            && state->selection == TextRange{tx->range.end(), 0}) {
            tx->offsetsUntrusted = true;
            InlineReplacementRules::log().write(QStringLiteral("selection-offsets-unreadable"));
            host_->setSelectedRange(TextRange{tx->range.end(), 0}, tx->element);
            after(selectionSettleDelay, [this, tx, result] { selectByArrows(tx, result); });
            return;
        }
        // The caret still stands where it was: a field that applies the write late (Chromium hands
        // it to another process) gets a few more settle waits before arrows take over.
        if (looksLeft > 0 && state && state->text == tx->original.text && state->selection == tx->original.selection) {
            after(selectionSettleDelay, [this, tx, allowArrows, result, looksLeft] {
                checkSelection(tx, allowArrows, result, looksLeft - 1);
            });
            return;
        }
        if (allowArrows)
            return selectByArrows(tx, result);
        selectionFailed(tx, state, result);
    }

    // Shift+Left once per character from a caret at the token's end.
    void selectByArrows(const TransactionPtr& tx, AXError result)
    {
        if (!tx->isStillValid())
            return finish(tx, false, QStringLiteral("interrupted"));
        const auto caret = current(*tx);
        if (lookAgainIfUnreadable(*tx, caret, [this, tx, result] { selectByArrows(tx, result); }))
            return;
        if (caret && isCaretAtTokenEnd(*tx, *caret) && host_->selectBackward(Text::graphemeCount(tx->token))) {
            tx->selectedBackward = true;
            tx->steps.append(QStringLiteral("arrows"));
            tx->timing.lap(QStringLiteral("arrows"));
            after(arrowsSettleDelay, [this, tx] { checkArrows(tx, {}, lateArrowLooks, mostArrowLooks); });
            return;
        }
        selectionFailed(tx, caret, result);
    }

    // Keys reach a field late (the key hold passes them on one by one, Chromium hands them to
    // another process): while what the field reads still lies within the token, not yet all of it
    // selected, the flow looks again rather than fail with arrows still on their way, for as long
    // as they keep arriving.
    void checkArrows(const TransactionPtr& tx, std::optional<TextRange> lastRead, int stalledLooksLeft, int looksLeft)
    {
        tx->timing.lap(QStringLiteral("arrows-settle"));
        const auto state = current(*tx);
        if (lookAgainIfUnreadable(*tx, state, [this, tx, lastRead, stalledLooksLeft, looksLeft] {
                checkArrows(tx, lastRead, stalledLooksLeft, looksLeft);
            }))
            return;
        if (state && state->text == tx->original.text && !isTokenSelected(*tx, *state)
            && isPartOfTokenSelected(*tx, state->selection) && tx->isStillValid()) {
            const TextRange read = state->selection;
            const int stalled = lastRead == read ? stalledLooksLeft - 1 : lateArrowLooks;
            if (stalled > 0 && looksLeft > 0) {
                after(selectionSettleDelay,
                      [this, tx, read, stalled, looksLeft] { checkArrows(tx, read, stalled, looksLeft - 1); });
                return;
            }
        }
        paste(tx);
    }

    // Lengths and offsets only: what the field read, never its text.
    static QString describeRead(const std::optional<InlineEditorSnapshot>& state)
    {
        return state ? QStringLiteral("%1:%2+%3")
                           .arg(state->text.size())
                           .arg(state->selection.location)
                           .arg(state->selection.length)
                     : QStringLiteral("-");
    }

    void selectionFailed(const TransactionPtr& tx, const std::optional<InlineEditorSnapshot>& state, AXError result)
    {
        const QString code = QString::number(toInt(result));
        InlineReplacementRules::log().write(
            QStringLiteral("token-selection-failed"),
            {{QStringLiteral("ax"), code}, {QStringLiteral("read"), describeRead(state)}});
        finish(tx, false, QStringLiteral("select-ax") + code);
    }

    // What the paste needs from outside the field, read while the selection
    // settles instead of after it: the destination's identity and a copy of
    // the user's clipboard (reading changes nothing; a copy is used only if
    // the change count has not moved since).
    void readAheadOfPaste(Transaction& tx)
    {
        tx.bundleIdentifier = host_->bundleIdentifier(tx.pid);
        tx.timing.lap(QStringLiteral("bundle"));
        const int64_t before = host_->clipboardChangeCount();
        // An earlier replacement's value still waiting for its restore: its backup will be the one used.
        if (const auto& held = clipboard_->ownership; held && held->changeCount == before)
            return;
        auto backup = host_->saveClipboard();
        if (backup && host_->clipboardChangeCount() == before)
            tx.savedClipboard = SavedClipboard{std::move(*backup), before};
        tx.timing.lap(QStringLiteral("clipboard-save"));
    }

    bool isStillTokenText(const Transaction& tx)
    {
        return tx.range.length > 0 && host_->rangeText(tx.element, tx.range) == tx.token;
    }

    void paste(const TransactionPtr& tx)
    {
        if (!tx->isStillValid())
            return finish(tx, false, QStringLiteral("interrupted"));
        const auto selected = current(*tx);
        if (lookAgainIfUnreadable(*tx, selected, [this, tx] { paste(tx); }))
            return;
        if (!selected || !isTokenSelected(*tx, *selected) || !isStillTokenText(*tx) || !selectionHoldsToken(*tx)) {
            InlineReplacementRules::log().write(QStringLiteral("paste-cancelled"),
                                                {{QStringLiteral("reason"), QStringLiteral("token-not-selected")},
                                                 {QStringLiteral("read"), describeRead(selected)}});
            return finish(tx, false, QStringLiteral("not-selected"));
        }
        tx->timing.lap(QStringLiteral("paste-checks"));

        if (tx->prefersSelectedTextReplacement && tx->pastes == 0 && host_->canSetSelectedText(tx->element)) {
            const auto again = current(*tx);
            const bool ready = again && again->text == tx->original.text && again->selection == selected->selection
                && selectionHoldsToken(*tx) && tx->isStillValid();
            tx->timing.lap(QStringLiteral("direct-checks"));
            const bool written = ready && host_->setSelectedText(tx->emoji, tx->element);
            tx->timing.lap(QStringLiteral("direct-write"));
            if (!written)
                return finish(tx, false, QStringLiteral("direct-replace-unconfirmed"));
            tx->steps.append(QStringLiteral("selected-text"));
            after(checkInterval, [this, tx] { observePaste(tx, 0, false); });
            return;
        }

        if (tx->clipboard) {
            // A retry pastes the value still on the pasteboard.
            if (host_->clipboardChangeCount() != tx->clipboard->changeCount)
                return finish(tx, false, QStringLiteral("clipboard-changed"));
        } else {
            std::optional<InlineClipboardBackup> backup;
            const int64_t changeCount = host_->clipboardChangeCount();
            // An earlier replacement's value still waiting for its restore: the user's clipboard is its backup.
            if (const auto& held = clipboard_->ownership; held && held->changeCount == changeCount)
                backup = held->backup;
            else if (tx->savedClipboard && tx->savedClipboard->changeCount == changeCount)
                backup = std::move(tx->savedClipboard->backup);
            else
                backup = host_->saveClipboard();
            tx->savedClipboard.reset();
            tx->timing.lap(QStringLiteral("clipboard-save"));
            if (!backup)
                return finish(tx, false, QStringLiteral("clipboard-read"));
            const auto written = host_->writeClipboard(tx->emoji);
            tx->timing.lap(QStringLiteral("clipboard-write"));
            if (!written) {
                clipboard_->ownership.reset();
                host_->restoreClipboard(*backup);
                return finish(tx, false, QStringLiteral("clipboard-write"));
            }
            auto ownership = std::make_shared<ClipboardOwnership>(ClipboardOwnership{std::move(*backup), *written});
            clipboard_->ownership = ownership;
            tx->clipboard = ownership;
        }

        if (!tx->bundleIdentifier) {
            tx->bundleIdentifier = host_->bundleIdentifier(tx->pid);
            tx->timing.lap(QStringLiteral("bundle"));
        }
        const std::optional<QString> bundleIdentifier = *tx->bundleIdentifier;
        const auto route = host_->postPaste(tx->pid, bundleIdentifier, [this, tx, life = std::weak_ptr<char>(life_)] {
            if (life.expired())
                return false;
            tx->timing.lap(QStringLiteral("paste-route"));
            const bool ready = isReadyToPaste(*tx);
            tx->timing.lap(QStringLiteral("ready"));
            return ready;
        });
        tx->timing.lap(QStringLiteral("post"));
        if (!route)
            return finish(tx, false, QStringLiteral("paste-post"));
        ++tx->pastes;
        tx->steps.append(*route == PasteRoute::Menu ? QStringLiteral("menu-paste") : QStringLiteral("paste"));
        after(checkInterval, [this, tx] { observePaste(tx, 0, true); });
    }

    // Asked by the host right before the paste is delivered.
    bool isReadyToPaste(const Transaction& tx)
    {
        if (!tx.isStillValid())
            return false;
        const auto state = current(tx);
        if (!state || !isTokenSelected(tx, *state) || !selectionHoldsToken(tx))
            return false;
        if (!tx.clipboard || host_->clipboardChangeCount() != tx.clipboard->changeCount)
            return false;
        return tx.isStillValid();
    }

    void observePaste(const TransactionPtr& tx, double elapsed, bool allowsRetry)
    {
        tx->timing.lap(QStringLiteral("check-wait"));
        const auto state = current(*tx);
        const bool confirmed = state && inserted(*tx, *state);
        tx->timing.lap(QStringLiteral("check"));
        if (confirmed)
            return finish(tx, true, QString());
        elapsed += checkInterval;
        // The value stands in place of the token but the caret is reported elsewhere: a browser busy
        // building its accessible tree reports the caret late.
        const bool caretLags = state && state->text != tx->original.text
            && matchesReplacement(tx->original.text, state->text, tx->token, tx->emoji);
        const bool pending = state && elapsed + 0.0001 < pendingPasteWindow && tx->isStillValid()
            && ((allowsRetry && state->text == tx->original.text && isTokenSelected(*tx, *state)) || caretLags);
        if (elapsed + 0.0001 < checkWindow || pending) {
            // A destination busy with the paste may miss the short read time-out: only the
            // last check must read. Checks write nothing, so waiting acts on no other application.
            after(checkInterval, [this, tx, elapsed, allowsRetry] { observePaste(tx, elapsed, allowsRetry); });
            return;
        }
        if (!state) {
            // Still busy at the last check: one more read, waiting as long as the checks did, before giving up.
            const auto patient = host_->patientSnapshot(tx->pid, tx->element);
            if (!patient)
                return finish(tx, false, QStringLiteral("verify-unreadable"));
            if (inserted(*tx, *patient))
                return finish(tx, true, QString());
            return afterLastCheck(tx, *patient, allowsRetry);
        }
        afterLastCheck(tx, *state, allowsRetry);
    }

    void afterLastCheck(const TransactionPtr& tx, const InlineEditorSnapshot& state, bool allowsRetry)
    {
        if (!allowsRetry)
            return fail(tx, state, QStringLiteral("direct-verify"));
        if (!tx->isStillValid())
            return finish(tx, false, QStringLiteral("interrupted"));
        if (!tx->clipboard || host_->clipboardChangeCount() != tx->clipboard->changeCount)
            return finish(tx, false, QStringLiteral("clipboard-changed"));
        if (tx->pastes < maximumPastes && isCaretAtTokenEnd(*tx, state) && isStillTokenText(*tx)) {
            // The paste evidently never arrived: select again (no arrows) and paste the same value.
            InlineReplacementRules::log().write(QStringLiteral("token-intact-retrying"),
                                                {{QStringLiteral("pastes"), QString::number(tx->pastes)}});
            tx->steps.append(QStringLiteral("retry"));
            selectToken(tx, false);
            return;
        }
        fail(tx, state, QStringLiteral("verify"));
    }

    bool inserted(const Transaction& tx, const InlineEditorSnapshot& state)
    {
        const int64_t length = tx.emoji.size();
        const int64_t end = tx.range.location + length;
        // Gecko's accessible text shows a U+FEFF after pasted emoji that the field's own value does not
        // have: the caret may stand after it. The field is right as it is; nothing is changed in it.
        const bool caretAfterValue = state.selection == TextRange{end, 0}
            || (state.selection == TextRange{end + 1, 0} && end < state.text.size()
                && state.text.at(end) == QChar(0xFEFF));
        return state.text != tx.original.text && caretAfterValue && length > 0
            && host_->rangeText(tx.element, TextRange{tx.range.location, length}) == tx.emoji
            && matchesReplacement(tx.original.text, state.text, tx.token, tx.emoji);
    }

    void fail(const TransactionPtr& tx, const InlineEditorSnapshot& state, const QString& prefix)
    {
        const bool unchanged = state.text == tx->original.text;
        InlineReplacementRules::log().write(
            QStringLiteral("replacement-not-confirmed"),
            {{QStringLiteral("unchanged"), unchanged ? QStringLiteral("1") : QStringLiteral("0")}});
        const int64_t length = tx->emoji.size();
        QString kind = QStringLiteral("mismatch");
        if (unchanged)
            kind = QStringLiteral("unchanged");
        else if (length > 0 && host_->rangeText(tx->element, TextRange{tx->range.location, length}) == tx->emoji)
            kind = QStringLiteral("caret");
        finish(tx, false,
               prefix + u'-' + kind
                   + InlineReplacementRules::failureDetails(tx->original.text.size(), state, tx->range, tx->emoji));
    }

    void finish(const TransactionPtr& tx, bool success, const QString& reason)
    {
        if (tx->finished)
            return;
        tx->finished = true;
        if (!success && tx->selectionWritten) {
            const bool read = leaveNothingSelected(*tx);
            // Arrows still on their way would select the token again, and a field that did not answer
            // may still show it selected: look once more when they have surely landed, unless another
            // replacement has begun meanwhile.
            if (tx->selectedBackward || !read)
                after(lateArrowsRecheckDelay, [this, tx] {
                    if (!targetPID_)
                        leaveNothingSelected(*tx);
                });
        }
        lastFailure_ = success ? QString() : reason;
        lastSteps_ = tx->steps.join(u',');
        targetPID_.reset();
        InlineReplacementRules::log().write(
            QStringLiteral("replacement-finished"),
            {{QStringLiteral("result"), success ? QStringLiteral("confirmed") : QStringLiteral("failed")},
             {QStringLiteral("reason"), success ? QStringLiteral("-") : reason},
             {QStringLiteral("steps"), lastSteps_.isEmpty() ? QStringLiteral("-") : lastSteps_},
             {QStringLiteral("pastes"), QString::number(tx->pastes)}});
        if (auto ownership = tx->clipboard) {
            if (success) {
                restore(clipboard_, host_, ownership);
                tx->timing.lap(QStringLiteral("clipboard-restore"));
            } else {
                // Holds what the restore needs, not the flow: it runs even when the flow is gone.
                host_->schedule(failedRestoreDelay,
                                [slot = clipboard_, host = host_, ownership] { restore(slot, host, ownership); });
            }
        }
        if (tx->timing.isOn()) {
            InlineReplacementRules::log().write(QStringLiteral("replacement-timing"), tx->timing.fields());
            lastTiming_ = tx->timing;
        }
        if (tx->completion)
            tx->completion(success);
    }

    // A failure must not leave the token selected: the user's next key would replace it. The caret
    // goes back to the token's end while the field's text is as it was and what it reads lies within
    // the token or is how it reports the token selected (a field that cannot report the selection
    // reads a caret there); a selection the user made elsewhere meanwhile stays.
    // False when the field could not be read.
    bool leaveNothingSelected(const Transaction& tx)
    {
        const auto state = current(tx);
        if (!state)
            return false;
        if (tx.range.length <= 0)
            return true;
        const TextRange read = state->selection;
        if (state->text != tx.original.text) {
            // Letters typed behind the token that the field showed only after it was read (a freshly
            // started browser): the selection written took the shorter token, part of the grown one. A
            // selection lying between the token's start and the caret the letters moved goes back to
            // that caret; any other change is the user's.
            const auto caret = InlineReplacementRules::caretAfterGrownToken(tx.original.text, state->text, tx.range);
            if (!caret || read.length <= 0 || read.location < tx.range.location || read.end() > *caret)
                return true;
            const AXError result = host_->setSelectedRange(TextRange{*caret, 0}, tx.element);
            InlineReplacementRules::log().write(QStringLiteral("grown-token-deselected"),
                                                {{QStringLiteral("ax"), QString::number(toInt(result))}});
            return true;
        }
        if (!isPartOfTokenSelected(tx, read) && read != chromiumReading(tx, false) && read != chromiumReading(tx, true))
            return true;
        const AXError result = host_->setSelectedRange(TextRange{tx.range.end(), 0}, tx.element);
        InlineReplacementRules::log().write(QStringLiteral("token-deselected"),
                                            {{QStringLiteral("ax"), QString::number(toInt(result))}});
        return true;
    }

    // Gives the user's clipboard back, unless a newer replacement took the
    // ownership over or someone wrote to the pasteboard since the flow did.
    static void restore(const std::shared_ptr<ClipboardSlot>& slot, const std::shared_ptr<Host>& host,
                        const std::shared_ptr<ClipboardOwnership>& ownership)
    {
        if (slot->ownership != ownership)
            return;
        slot->ownership.reset();
        if (host->clipboardChangeCount() == ownership->changeCount)
            host->restoreClipboard(ownership->backup);
    }

    std::shared_ptr<Host> host_;
    std::shared_ptr<ClipboardSlot> clipboard_;
    std::optional<int32_t> targetPID_;
    std::atomic<bool> awaitingHeldKeys_{false}; // read by other threads
    QString lastFailure_;
    QString lastSteps_;
    const Clock* timingClock_ = InlineReplacementTiming::clockFromEnvironment();
    InlineReplacementTiming lastTiming_;
    std::shared_ptr<char> life_; // delayed steps hold it weakly
};

} // namespace pictokey
