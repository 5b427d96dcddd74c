// The text side of AtspiElement: snapshots in the toolkit's units, the range
// questions, and writes of the selection, the selected text and the value.
#include "Platform/Linux/Atspi/AtspiElement_p.h"

#include <cmath>

namespace pictokey {

using namespace atspi;
using namespace linuxax;

namespace {

// The selection from the answers to GetNSelections, GetSelection(0) (asked only
// when there is one) and CaretOffset: the first selection, else the caret.
template <class Read> void applySelection(const Answer& count, const Answer* first, const Answer& caret, Read& read)
{
    if (count.error) {
        read.error = count.error.code(AXError::CannotComplete);
        return;
    }
    if (!count.ints.isEmpty() && count.ints.first() > 0) {
        if (!first || first->error || first->ints.size() < 2) {
            read.error = first ? first->error.code(AXError::CannotComplete) : AXError::CannotComplete;
            return;
        }
        read.selStart = std::min(first->ints[0], first->ints[1]);
        read.selEnd = std::max(first->ints[0], first->ints[1]);
        if (read.selEnd > read.selStart)
            return;
    }
    if (caret.error) {
        read.error = caret.error.code(AXError::CannotComplete);
        return;
    }
    const int offset = caret.ints.isEmpty() ? 0 : int(caret.ints.first());
    read.hasCaret = offset >= 0;
    read.selStart = read.selEnd = std::max(offset, 0);
}

const TogetherCall selectionCount{textIface, "GetNSelections", false, {}};
const TogetherCall firstSelection{textIface, "GetSelection", false, {Arg::i(0)}};
const TogetherCall caretOffset{textIface, "CaretOffset", true, {}};
const TogetherCall characterCount{textIface, "CharacterCount", true, {}};

} // namespace

AtspiElement::TextRead AtspiElement::readText(const Target& t, bool withSelection)
{
    // A pass asks for the text and the caret once; the selection is asked only when wanted.
    using KeptText = LinuxAccessibility::Impl::KeptText;
    const bool keeping = impl_->keeping();
    KeptText* kept = nullptr;
    if (impl_->reusing()) {
        if (auto it = impl_->kept.texts.find(key_); it != impl_->kept.texts.end())
            kept = &*it;
    }
    TextRead read;
    int count = 0;
    // With the selection wanted and nothing kept, the reads that do not depend on one another
    // go together: the count, the number of selections and the caret, then the text and the
    // first selection. Two waits on the application instead of four or five.
    std::optional<QList<Answer>> selectionAnswers;
    if (kept) {
        read.text = kept->text;
        count = kept->count;
    } else {
        Error error;
        if (withSelection) {
            selectionAnswers = callTogether(t.object.get(), {characterCount, selectionCount, caretOffset});
            error = (*selectionAnswers)[0].error;
            count = (*selectionAnswers)[0].ints.isEmpty() ? 0 : int((*selectionAnswers)[0].ints.first());
        } else {
            count = intProperty(t.object.get(), textIface, "CharacterCount", error);
        }
        if (error || count < 0) {
            read.error = error.code(AXError::CannotComplete);
            return read;
        }
        // GTK4 answers "" for (0, -1): ask for the counted end.
        const TogetherCall text{textIface, "GetText", false, {Arg::i(0), Arg::i(count)}};
        const Answer& selections = selectionAnswers ? (*selectionAnswers)[1] : Answer();
        const bool hasSelection = !selections.error && !selections.ints.isEmpty() && selections.ints.first() > 0;
        QList<Answer> answers = callTogether(t.object.get(), hasSelection ? QList{text, firstSelection} : QList{text});
        if (answers[0].error) {
            read.error = answers[0].error.code(AXError::CannotComplete);
            return read;
        }
        read.text = answers[0].strings.isEmpty() ? QString() : QString::fromUtf8(answers[0].strings.first());
        if (hasSelection)
            selectionAnswers->append(answers[1]);
        if (keeping)
            kept = &*impl_->kept.texts.insert(key_, KeptText{read.text, count});
    }
    if (auto units = unitsFromCount(read.text, count))
        t.app->units = units;
    read.units = t.app->units.value_or(defaultUnitsForToolkit(impl_->toolkitOf(*t.app)));
    if (!withSelection)
        return read;
    if (kept && kept->hasSelection) {
        read.selStart = kept->selStart;
        read.selEnd = kept->selEnd;
        read.hasCaret = kept->hasCaret;
        return read;
    }
    if (selectionAnswers) {
        const QList<Answer>& a = *selectionAnswers;
        applySelection(a[1], a.size() > 3 ? &a[3] : nullptr, a[2], read);
    } else {
        readSelection(t.object.get(), &read);
    }
    if (kept && keeping && read.error == AXError::Success) {
        kept->hasSelection = true;
        kept->selStart = int(read.selStart);
        kept->selEnd = int(read.selEnd);
        kept->hasCaret = read.hasCaret;
    }
    return read;
}

void AtspiElement::readSelection(const Object* text, TextRead* out)
{
    // The count and the caret together; the first selection only when there is one.
    const QList<Answer> answers = callTogether(text, {selectionCount, caretOffset});
    const Answer& count = answers[0];
    if (!count.error && !count.ints.isEmpty() && count.ints.first() > 0) {
        const QList<Answer> first = callTogether(text, {firstSelection});
        applySelection(count, &first[0], answers[1], *out);
        return;
    }
    applySelection(count, nullptr, answers[1], *out);
}

AXElement::CopyResult AtspiElement::textAttribute(const Target& t, const QString& name)
{
    if (!implements(t.object.get(), Iface::Text)) {
        if (name == AX::Value) {
            if (implements(t.object.get(), Iface::Value)) {
                Error error;
                const double current = doubleProperty(t.object.get(), valueIface, "CurrentValue", error);
                return error ? fail(error.code(AXError::CannotComplete)) : ok(AXValue::number(current));
            }
        }
        return fail(AXError::AttributeUnsupported);
    }
    // A password field's text is not even fetched (some toolkits hand out the plain text).
    const bool secure = impl_->isPassword(t.object.get());
    if (secure && (name == AX::Value || name == AX::SelectedText))
        return noValue();
    const bool wantsSelection = name == AX::SelectedText || name == AX::SelectedTextRange;
    const TextRead read = readText(t, wantsSelection);
    if (read.error != AXError::Success)
        return fail(read.error);
    if (name == AX::NumberOfCharacters)
        return ok(AXValue::number(double(read.text.size())));
    if (name == AX::VisibleCharacterRange)
        return ok(AXValue::range({0, read.text.size()}));
    if (name == AX::Value)
        return secure ? noValue() : ok(AXValue::string(read.text));
    if (!read.hasCaret)
        return noValue();
    const int64_t start = toUtf16Offset(read.text, read.selStart, read.units);
    const int64_t end = toUtf16Offset(read.text, read.selEnd, read.units);
    if (name == AX::SelectedTextRange)
        return ok(AXValue::range({start, end - start}));
    return secure ? noValue() : ok(AXValue::string(read.text.mid(start, end - start)));
}

AXElement::CopyResult AtspiElement::copyParameterizedAttribute(const QString& name, const AXValue& parameter)
{
    Target t = resolve();
    if (t.error != AXError::Success)
        return fail(t.error);
    if (kind_ != Kind::Object)
        return fail(AXError::ParameterizedAttributeUnsupported);
    TimeoutScope scope(timeoutMs(), impl_->defaultMs());
    if (name == AX::BoundsForRange)
        return boundsForRange(t, parameter);
    if (name == AX::RangeForPosition)
        return rangeForPosition(t, parameter);
    if (name == AX::StringForRange)
        return stringForRange(t, parameter);
    if (name == AX::EmbeddedElementForIndex)
        return embeddedElement(t, parameter);
    return fail(AXError::ParameterizedAttributeUnsupported);
}

AtspiElement::RangeQuery AtspiElement::rangeQuery(const Target& t, const AXValue& parameter)
{
    RangeQuery q;
    if (!implements(t.object.get(), Iface::Text)) {
        q.error = AXError::ParameterizedAttributeUnsupported;
        return q;
    }
    const auto range = parameter.toRange() ? parameter.toRange() : parameter.toRangeObject();
    if (!range || !range->isWellFormed()) {
        q.error = AXError::IllegalArgument;
        return q;
    }
    q.range = *range;
    q.read = readText(t, false);
    if (q.read.error != AXError::Success)
        q.error = q.read.error;
    else if (q.range.end() > q.read.text.size())
        q.error = AXError::IllegalArgument;
    return q;
}

AXElement::CopyResult AtspiElement::stringForRange(const Target& t, const AXValue& parameter)
{
    if (impl_->isPassword(t.object.get()))
        return noValue();
    const RangeQuery q = rangeQuery(t, parameter);
    if (q.error != AXError::Success)
        return fail(q.error);
    return ok(AXValue::string(q.read.text.mid(q.range.location, q.range.length)));
}

AXElement::CopyResult AtspiElement::embeddedElement(const Target& t, const AXValue& parameter)
{
    const Object* text = t.object.get();
    if (!implements(text, Iface::Hypertext))
        return fail(AXError::ParameterizedAttributeUnsupported);
    const auto index = parameter.toNumber();
    if (!index || *index < 0 || *index != std::floor(*index))
        return fail(AXError::IllegalArgument);
    const TextRead read = readText(t, false);
    if (read.error != AXError::Success)
        return fail(read.error);
    const int64_t at = int64_t(*index);
    if (at >= read.text.size() || read.text.at(at) != QChar(0xFFFC))
        return noValue();
    // The link at that character, and the object it leads to.
    Error error;
    const int32_t link = callInt(text, hypertextIface, "GetLinkIndex", error,
                                 {Arg::i(int32_t(fromUtf16Offset(read.text, at, read.units)))});
    if (error)
        return fail(error.code());
    if (link < 0)
        return noValue();
    const AccPtr hyperlink = callObject(text, hypertextIface, "GetLink", error, {Arg::i(link)});
    if (error)
        return fail(error.code());
    const AccPtr object =
        hyperlink ? callObject(hyperlink.get(), hyperlinkIface, "GetObject", error, {Arg::i(0)}) : AccPtr();
    if (error)
        return fail(error.code());
    if (!object)
        return noValue();
    return ok(AXValue::element(impl_->wrap(object)));
}

AXElement::CopyResult AtspiElement::boundsForRange(const Target& t, const AXValue& parameter)
{
    const RangeQuery q = rangeQuery(t, parameter);
    if (q.error != AXError::Success)
        return fail(q.error);
    const Object* text = t.object.get();
    const TextRange& range = q.range;
    const TextRead& read = q.read;
    // A range ending inside a surrogate pair still covers that character.
    int64_t endUnits = range.end();
    if (range.length > 0 && endUnits < read.text.size() && read.text[endUnits].isLowSurrogate())
        ++endUnits;
    const int64_t start = fromUtf16Offset(read.text, range.location, read.units);
    const int64_t end = std::max(start, fromUtf16Offset(read.text, endUnits, read.units));
    const int64_t count = lengthIn(read.text, read.units);
    const Point o = impl_->origin();
    const Placement p = placement(t);
    if (p.error != AXError::Success)
        return fail(p.error);

    // A character's rectangle; an error other than a time-out or a vanished
    // object means the application has no such rectangles (-25205).
    bool flat = false;
    auto characterRect = [&](int64_t offset, std::optional<Rect4>* out) -> AXError {
        Error error;
        const auto r = callRect(text, textIface, "GetCharacterExtents", error,
                                {Arg::i(int32_t(offset)), Arg::u(uint32_t(p.type))});
        if (error || !r)
            return error.code(AXError::AttributeUnsupported);
        // KWrite's characters are 0 tall but have their place and width: the caret's locator
        // gives them the line's height.
        if (isPlausibleRect(r->x, r->y, r->width, r->height) && (r->height > 0 || r->width > 0)) {
            *out = *r;
            flat = flat || r->height == 0;
        }
        return AXError::Success;
    };
    // KWrite's flat characters also stand as far right of where they are drawn as its text area
    // lies inside its view (the line numbers' border): they are placed in the view's
    // coordinates and then moved as the text area's.
    auto borderShift = [&]() -> Point {
        Error error;
        const AccPtr parent = objectProperty(text, accessibleIface, "Parent", error);
        if (error || !parent || isRootPath(parent.get()) || !implements(parent.get(), Iface::Component))
            return {};
        const auto field = callRect(text, componentIface, "GetExtents", error, {Arg::u(uint32_t(p.type))});
        const auto view = callRect(parent.get(), componentIface, "GetExtents", error, {Arg::u(uint32_t(p.type))});
        if (error || !field || !view)
            return {};
        constexpr int largest = 200;
        const int dx = field->x - view->x;
        const int dy = field->y - view->y;
        if (dx < 0 || dy < 0 || dx > largest || dy > largest)
            return {};
        return Point{double(dx), double(dy)};
    };
    auto result = [&](double x, double y, double w, double h) {
        const Point shift = flat ? borderShift() : Point{};
        return ok(AXValue::rect(Rect(x + p.offset.x - o.x - shift.x, y + p.offset.y - o.y - shift.y, w, h)));
    };

    if (end == start) {
        // A caret: a zero-width rectangle at the offset. Past the last character
        // Qt answers 0,0,0,0, so take the right edge of the character before it.
        std::optional<Rect4> r;
        if (start < count) {
            if (AXError e = characterRect(start, &r); e != AXError::Success)
                return fail(e);
            if (r)
                return result(r->x, r->y, 0, r->height);
        }
        if (start > 0) {
            if (AXError e = characterRect(start - 1, &r); e != AXError::Success)
                return fail(e);
            if (r)
                return result(r->x + r->width, r->y, 0, r->height);
        }
        if (start == count) {
            // With no rectangles at all, an empty field still has its frame.
            if (AXError e = characterRect(start, &r); e != AXError::Success && e != AXError::AttributeUnsupported)
                return fail(e);
            if (r)
                return result(r->x, r->y, 0, r->height);
        }
        // Text whose characters have no place yet (0,0,0,0 or a -1 frame): not laid out.
        if (count > 0)
            return noValue();
        // An empty field: its left edge.
        const auto frame = extents(t, AX::Frame);
        if (!frame.hasValue())
            return frame.error == AXError::Success ? noValue() : fail(frame.error);
        const Rect f = *frame.value->toRect();
        return ok(AXValue::rect(Rect(f.x(), f.y(), 0, f.height())));
    }
    Error error;
    const auto r = callRect(text, textIface, "GetRangeExtents", error,
                            {Arg::i(int32_t(start)), Arg::i(int32_t(end)), Arg::u(uint32_t(p.type))});
    if (error && error.code() == AXError::CannotComplete)
        return fail(AXError::CannotComplete);
    if (!error && r && isPlausibleRect(r->x, r->y, r->width, r->height) && r->width > 0 && r->height > 0)
        return result(r->x, r->y, r->width, r->height);
    // Some toolkits answer nothing for a range: unite the characters' own rectangles.
    std::optional<Rect> united;
    const int64_t last = std::min(end, start + 256);
    for (int64_t offset = start; offset < last; ++offset) {
        std::optional<Rect4> c;
        if (AXError e = characterRect(offset, &c); e != AXError::Success)
            return fail(e);
        if (!c)
            continue;
        const Rect cr(c->x, c->y, c->width, c->height);
        united = united ? united->united(cr) : cr;
    }
    if (!united)
        return noValue();
    return result(united->x(), united->y(), united->width(), united->height());
}

AXElement::CopyResult AtspiElement::rangeForPosition(const Target& t, const AXValue& parameter)
{
    if (!implements(t.object.get(), Iface::Text))
        return fail(AXError::ParameterizedAttributeUnsupported);
    const auto point = parameter.toPoint();
    if (!point)
        return fail(AXError::IllegalArgument);
    // GTK 4 never answers this question, whatever coordinates it is asked in.
    if (impl_->reportsWindowPositions(*t.app))
        return fail(AXError::ParameterizedAttributeUnsupported);
    const TextRead read = readText(t, false);
    if (read.error != AXError::Success)
        return fail(read.error);
    const Point o = impl_->origin();
    Error error;
    const int offset = callInt(t.object.get(), textIface, "GetOffsetAtPoint", error,
                               {Arg::i(int32_t(std::lround(point->x + o.x))),
                                Arg::i(int32_t(std::lround(point->y + o.y))), Arg::u(ATSPI_COORD_TYPE_SCREEN)});
    if (error)
        return fail(error.code(AXError::CannotComplete));
    if (offset < 0)
        return noValue();
    const int64_t at = toUtf16Offset(read.text, offset, read.units);
    const int64_t next = toUtf16Offset(read.text, fromUtf16Offset(read.text, at, read.units) + 1, read.units);
    return ok(AXValue::range({at, next - at}));
}

AXError AtspiElement::writeSelectedRange(const Target& t, const AXValue& value)
{
    const auto range = value.toRange();
    if (!range || !range->isWellFormed())
        return AXError::IllegalArgument;
    if (!implements(t.object.get(), Iface::Text))
        return AXError::AttributeUnsupported;
    const Object* text = t.object.get();
    const TextRead read = readText(t, false);
    if (read.error != AXError::Success)
        return read.error;
    impl_->dropKept(); // the field changes from here on
    const int64_t location = std::min<int64_t>(range->location, read.text.size());
    const int64_t end = std::min<int64_t>(range->end(), read.text.size());
    const int start = int(fromUtf16Offset(read.text, location, read.units));
    const int stop = int(fromUtf16Offset(read.text, end, read.units));
    Error error;
    if (stop == start) {
        const int selections = callInt(text, textIface, "GetNSelections", error);
        if (error)
            return error.code(AXError::CannotComplete);
        if (selections > 0) {
            callBool(text, textIface, "RemoveSelection", error, {Arg::i(0)});
            if (error && error.code() == AXError::CannotComplete)
                return AXError::CannotComplete;
            error = Error();
        }
        const bool done = callBool(text, textIface, "SetCaretOffset", error, {Arg::i(start)});
        if (error)
            return error.code(AXError::CannotComplete);
        return done ? AXError::Success : AXError::Failure;
    }
    // Changing the selection works in most toolkits even where none exists;
    // where it fails, add one. GTK 4's text view applies an added selection
    // but never answers, so that call gets a short time-out and the selection
    // read back decides. An accepted change is not read back: the toolkit
    // redraws before it answers the next call, and a caller that needs the
    // selection to show reads it once it has settled.
    const bool set = callBool(text, textIface, "SetSelection", error, {Arg::i(0), Arg::i(start), Arg::i(stop)});
    if (error && error.code() == AXError::CannotComplete)
        return AXError::CannotComplete;
    if (!error && set)
        return AXError::Success;
    {
        TimeoutScope shortWait(addSelectionTimeoutMs, timeoutMs());
        Error addError;
        callBool(text, textIface, "AddSelection", addError, {Arg::i(start), Arg::i(stop)});
    }
    const TextRead after = readText(t, true);
    if (after.error != AXError::Success)
        return after.error;
    return after.selStart == start && after.selEnd == stop ? AXError::Success : AXError::Failure;
}

AXError AtspiElement::writeSelectedText(const Target& t, const AXValue& value)
{
    const auto replacement = value.toString();
    if (!replacement)
        return AXError::IllegalArgument;
    const Object* field = t.object.get();
    if (!implements(field, Iface::Text) || !implements(field, Iface::EditableText))
        return AXError::AttributeUnsupported;
    const TextRead read = readText(t, true);
    if (read.error != AXError::Success)
        return read.error;
    if (!read.hasCaret)
        return AXError::Failure;
    impl_->dropKept(); // the field changes from here on
    // Some applications answer success and change nothing: every step is
    // checked by reading the text back, and the caret is left alone unless
    // the whole write shows.
    const int64_t from = toUtf16Offset(read.text, read.selStart, read.units);
    const int64_t to = toUtf16Offset(read.text, read.selEnd, read.units);
    const QString selected = read.text.mid(from, to - from);
    const QString toolkit = impl_->toolkitOf(*t.app);
    auto insert = [&](const QString& value, Error* error) {
        return callBool(field, editableTextIface, "InsertText", *error,
                        {Arg::i(int32_t(read.selStart)), Arg::s(value.toUtf8()), Arg::i(insertLength(value, toolkit))});
    };
    const QString removed = QString(read.text).remove(from, to - from);
    const QString replaced = QString(read.text).replace(from, to - from, *replacement);
    // A step that does not show must not lose the selection the user typed: once the field is seen without it, or
    // cannot be read after a delete it answered, it goes back in (the application applies calls in order).
    auto putBack = [&](const std::optional<QString>& now, bool unreadMeansGone) {
        if (!selected.isEmpty() && (now ? *now == removed : unreadMeansGone)) {
            Error restoreError;
            insert(selected, &restoreError);
        }
    };
    Error error;
    if (read.selEnd > read.selStart) {
        const bool deleted = callBool(field, editableTextIface, "DeleteText", error,
                                      {Arg::i(int32_t(read.selStart)), Arg::i(int32_t(read.selEnd))});
        if (error || !deleted) {
            // A late answer may still have removed it.
            putBack(readBack(t), false);
            return error ? error.code(AXError::CannotComplete) : AXError::Failure;
        }
        if (const std::optional<QString> now = readBack(t); now != removed) {
            putBack(now, true);
            return AXError::Failure;
        }
    }
    if (!replacement->isEmpty()) {
        const bool inserted = insert(*replacement, &error);
        const AXError failed = error ? error.code(AXError::CannotComplete) : AXError::Failure;
        // An insert answered late may still show: the field decides.
        if (const std::optional<QString> now = readBack(t); now != replaced) {
            putBack(now, true);
            return inserted ? AXError::Failure : failed;
        }
    }
    // Toolkits leave the caret in different places after an insert: put it after the new text.
    const int64_t caret = read.selStart + lengthIn(*replacement, read.units);
    const bool placed = callBool(field, textIface, "SetCaretOffset", error, {Arg::i(int32_t(caret))});
    if (error)
        return error.code(AXError::CannotComplete);
    return placed ? AXError::Success : AXError::Failure;
}

AXError AtspiElement::writeValue(const Target& t, const AXValue& value)
{
    const auto contents = value.toString();
    if (!contents)
        return AXError::IllegalArgument;
    if (!implements(t.object.get(), Iface::EditableText))
        return AXError::AttributeUnsupported;
    impl_->dropKept();
    Error error;
    const bool done =
        callBool(t.object.get(), editableTextIface, "SetTextContents", error, {Arg::s(contents->toUtf8())});
    if (error)
        return error.code(AXError::CannotComplete);
    if (!done || (implements(t.object.get(), Iface::Text) && !textShows(t, *contents)))
        return AXError::Failure;
    return AXError::Success;
}

bool AtspiElement::textShows(const Target& t, const QString& expected)
{
    return readBack(t) == expected;
}

std::optional<QString> AtspiElement::readBack(const Target& t)
{
    // A busy application (GTK 4 on a loaded desktop) may miss the time-out of the read
    // back although the edit went through; it answers in order, after the edit: one
    // more read before the write counts as unconfirmed.
    TextRead read = readText(t, false);
    if (read.error == AXError::CannotComplete)
        read = readText(t, false);
    if (read.error != AXError::Success)
        return std::nullopt;
    return read.text;
}

} // namespace pictokey
