#pragma once
// A recording host for the replacement flow: one scripted field of one
// process, a pasteboard with a change count, and every delay on the virtual
// clock. Its knobs make the field behave like the awkward ones in the wild.
#include "App/Inline/InlineTextReplacer.h"
#include "Foundation/Clock.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Text.h"

#include <QStringList>
#include <functional>

namespace pictokey::testing {

class FakeReplacementHost {
public:
    using Element = int; // 0 never denotes an element

    enum class Paste {
        Insert,            // the value replaces the selection, caret after it
        Ignore,            // nothing arrives; the selection stays
        IgnoreAndCollapse, // nothing arrives; the selection collapses to its end
    };

    explicit FakeReplacementHost(VirtualMainQueue& queue) : queue_(queue) { }

    // The field.
    int32_t pid = 321;
    Element element = 7;
    bool frontmost = true;
    int busyReads = 0;             // focus reads that time out before the field answers again
    bool busyPastPatience = false; // the patient re-read times out as well
    int misreportedShift = 0;      // a selection (not a caret) reads this many units before where it is
    bool chromiumOffsets = false;  // a selection reads as Chromium reports it after astral characters
    QString text;
    TextRange selection;
    bool focusAtStart = false; // the selection was made leftwards
    // Behaviour.
    bool appliesRangeWrites = true;
    int arrowsLost = 0;           // presses of each selectBackward that never arrive
    double arrowsArriveAfter = 0; // the presses reach the field this much later
    bool arrowsOneByOne = false;  // each press that much after the one before
    AXError rangeWriteResult = AXError::Success;
    Paste paste = Paste::Insert;
    double pasteArrivesAfter = 0.01; // a busy destination takes the paste late
    bool settable = false;
    bool appliesDirectWrites = true;
    std::optional<PasteRoute> route = PasteRoute::Key;
    std::optional<QString> bundle = QStringLiteral("org.example.Editor");
    // The pasteboard.
    QList<PasteboardItem> clipboard{{{PasteboardType::String, "user text"}}, {{PasteboardType::PNG, "\x89PNG"}}};
    int64_t changeCount = 40;
    bool saveFails = false;
    std::function<void()> whileSaving;     // e.g. the clock moving on while a slow owner answers
    std::function<void()> afterRangeWrite; // e.g. letters the field shows only now
    bool writeFails = false;
    // What happened.
    QStringList calls;
    QList<int> arrowPresses;
    QList<double> savedAt;  // uptime of each saveClipboard()
    QList<double> pastedAt; // uptime of each postPaste()
    int pastesDelivered = 0;
    int restores = 0;

    // Another application copies.
    void userCopies(const QString& value)
    {
        clipboard = {{{PasteboardType::String, value.toUtf8()}}};
        ++changeCount;
    }

    std::optional<Element> focusedElement(int32_t p)
    {
        if (busyReads > 0) {
            --busyReads;
            return std::nullopt;
        }
        if (!frontmost || p != pid)
            return std::nullopt;
        return element;
    }
    bool isSameElement(Element a, Element b) const { return a == b; }
    std::optional<InlineEditorSnapshot> snapshot(Element e) const
    {
        if (e != element)
            return std::nullopt;
        return InlineEditorSnapshot{text, reportedSelection()};
    }
    TextRange reportedSelection() const
    {
        if (selection.length == 0)
            return selection;
        if (chromiumOffsets)
            return chromiumReport();
        return {std::max<int64_t>(0, selection.location - misreportedShift), selection.length};
    }
    // Each end converted to code points, and that number converted again as if it were UTF-16; an
    // end that lands inside a surrogate pair leaves only the caret (the focus) reported.
    TextRange chromiumReport() const
    {
        const auto points = [this](int64_t units) -> std::optional<qsizetype> {
            const QStringView head = QStringView(text).left(qsizetype(units));
            if (!head.isEmpty() && head.back().isHighSurrogate())
                return std::nullopt;
            return head.toUcs4().size();
        };
        const auto units = [this](qsizetype count) {
            const QList<uint> all = text.toUcs4();
            return int64_t(QString::fromUcs4(reinterpret_cast<const char32_t*>(all.constData()), count).size());
        };
        const auto reported = [&](int64_t offset) -> std::optional<int64_t> {
            const auto once = points(offset);
            const auto twice = once ? points(*once) : std::nullopt;
            return twice ? std::optional<int64_t>(units(*twice)) : std::nullopt;
        };
        const auto start = reported(selection.location);
        const auto end = reported(selection.end());
        if (!start || !end)
            return {focusAtStart ? selection.location : selection.end(), 0};
        return {*start, *end - *start};
    }
    std::optional<InlineEditorSnapshot> patientSnapshot(int32_t p, Element e)
    {
        calls << QStringLiteral("patientSnapshot");
        if (busyPastPatience || !frontmost || p != pid)
            return std::nullopt;
        busyReads = 0; // waited out
        return snapshot(e);
    }
    std::optional<QString> selectedText(Element e) const
    {
        if (e != element)
            return std::nullopt;
        const TextRange reported = reportedSelection();
        return text.mid(reported.location, reported.length);
    }
    std::optional<QString> rangeText(Element e, TextRange range) const
    {
        if (e != element || !range.isWellFormed() || range.end() > text.size())
            return std::nullopt;
        return text.mid(range.location, range.length);
    }
    AXError setSelectedRange(TextRange range, Element)
    {
        calls << QStringLiteral("setSelectedRange");
        if (appliesRangeWrites && rangeWriteResult == AXError::Success) {
            selection = range;
            focusAtStart = false;
        }
        if (const auto hook = afterRangeWrite)
            hook();
        return rangeWriteResult;
    }
    bool selectBackward(int count)
    {
        calls << QStringLiteral("selectBackward");
        arrowPresses << count;
        if (arrowsArriveAfter > 0 && arrowsOneByOne) {
            for (int i = 1; i <= count; ++i)
                queue_.postAfter(arrowsArriveAfter * i, [this] { moveFocusBack(1); });
        } else if (arrowsArriveAfter > 0)
            queue_.postAfter(arrowsArriveAfter, [this, count] { moveFocusBack(count); });
        else
            moveFocusBack(count);
        return true;
    }
    void moveFocusBack(int count)
    {
        const QList<int> bounds = Text::graphemeBoundaries(text);
        int64_t focus = focusAtStart ? selection.location : selection.end();
        const int64_t anchor = focusAtStart ? selection.end() : selection.location;
        for (int i = 0; i < count - arrowsLost; ++i) {
            for (qsizetype j = bounds.size() - 1; j >= 0; --j) {
                if (bounds[j] < focus) {
                    focus = bounds[j];
                    break;
                }
            }
        }
        selection = {std::min(focus, anchor), std::abs(anchor - focus)};
        focusAtStart = focus < anchor;
    }
    bool canSetSelectedText(Element) const { return settable; }
    bool setSelectedText(const QString& value, Element)
    {
        calls << QStringLiteral("setSelectedText");
        if (appliesDirectWrites)
            replaceSelection(value);
        return true;
    }
    std::optional<QString> bundleIdentifier(int32_t) const { return bundle; }
    int64_t clipboardChangeCount() const { return changeCount; }
    std::optional<InlineClipboardBackup> saveClipboard()
    {
        calls << QStringLiteral("saveClipboard");
        savedAt << queue_.clock().uptime();
        if (whileSaving)
            whileSaving();
        if (saveFails)
            return std::nullopt;
        return InlineClipboardBackup{clipboard};
    }
    std::optional<int64_t> writeClipboard(const QString& value)
    {
        calls << QStringLiteral("writeClipboard");
        clipboard.clear();
        ++changeCount;
        if (writeFails)
            return std::nullopt;
        clipboard = {{{PasteboardType::String, value.toUtf8()}}};
        return ++changeCount;
    }
    void restoreClipboard(const InlineClipboardBackup& backup)
    {
        calls << QStringLiteral("restoreClipboard");
        ++restores;
        clipboard = backup.items;
        changeCount += 2;
    }
    std::optional<PasteRoute> postPaste(int32_t p, const std::optional<QString>&, const std::function<bool()>& isReady)
    {
        calls << QStringLiteral("postPaste");
        pastedAt << queue_.clock().uptime();
        if (!route || !isReady() || p != pid)
            return std::nullopt;
        queue_.postAfter(pasteArrivesAfter, [this] { deliverPaste(); });
        return route;
    }
    void schedule(double seconds, std::function<void()> work) { queue_.postAfter(seconds, std::move(work)); }

    QString clipboardText() const
    {
        return clipboard.isEmpty() ? QString()
                                   : QString::fromUtf8(clipboard.first().data(PasteboardType::String).value_or(""));
    }

private:
    void deliverPaste()
    {
        ++pastesDelivered;
        switch (paste) {
        case Paste::Insert: replaceSelection(clipboardText()); break;
        case Paste::Ignore: break;
        case Paste::IgnoreAndCollapse: selection = {selection.end(), 0}; break;
        }
    }
    void replaceSelection(const QString& value)
    {
        text.replace(selection.location, selection.length, value);
        selection = {selection.location + value.size(), 0};
        focusAtStart = false;
    }

    VirtualMainQueue& queue_;
};

static_assert(InlineReplacementHost<FakeReplacementHost>);

} // namespace pictokey::testing
