// The text side of AtspiElement: snapshots in the toolkit's units, the range
// questions, and writes of the selection, the selected text and the value.
#include "Platform/Linux/Atspi/AtspiElement_p.h"

#include <cmath>

namespace pictokey {

using namespace atspi;
using namespace linuxax;

AtspiElement::TextRead AtspiElement::readText(const Target& t, AtspiText* text, bool withSelection)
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
    Error error;
    int count = 0;
    if (kept) {
        read.text = kept->text;
        count = kept->count;
    } else {
        count = atspi_text_get_character_count(text, error.out());
        if (error || count < 0) {
            read.error = error.code(AXError::CannotComplete);
            return read;
        }
        // GTK4 answers "" for (0, -1): ask for the counted end.
        gchar* raw = atspi_text_get_text(text, 0, count, error.out());
        if (error) {
            g_free(raw);
            read.error = error.code(AXError::CannotComplete);
            return read;
        }
        read.text = takeString(raw);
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
    readSelection(text, &read);
    if (kept && keeping && read.error == AXError::Success) {
        kept->hasSelection = true;
        kept->selStart = int(read.selStart);
        kept->selEnd = int(read.selEnd);
        kept->hasCaret = read.hasCaret;
    }
    return read;
}

void AtspiElement::readSelection(AtspiText* text, TextRead* out)
{
    TextRead& read = *out;
    Error error;
    const int selections = atspi_text_get_n_selections(text, error.out());
    if (error) {
        read.error = error.code(AXError::CannotComplete);
        return;
    }
    if (selections > 0) {
        AtspiRange* range = atspi_text_get_selection(text, 0, error.out());
        if (error || !range) {
            g_free(range);
            read.error = error.code(AXError::CannotComplete);
            return;
        }
        read.selStart = std::min(range->start_offset, range->end_offset);
        read.selEnd = std::max(range->start_offset, range->end_offset);
        g_free(range);
        if (read.selEnd > read.selStart)
            return;
    }
    const int caret = atspi_text_get_caret_offset(text, error.out());
    if (error) {
        read.error = error.code(AXError::CannotComplete);
        return;
    }
    read.hasCaret = caret >= 0;
    read.selStart = read.selEnd = std::max(caret, 0);
}

AXElement::CopyResult AtspiElement::textAttribute(const Target& t, const QString& name)
{
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(t.object.get()));
    if (!text) {
        if (name == AX::Value) {
            if (GPtr<AtspiValue> value{atspi_accessible_get_value_iface(t.object.get())}) {
                Error error;
                const double current = atspi_value_get_current_value(value.get(), error.out());
                return error ? fail(error.code(AXError::CannotComplete)) : ok(AXValue::number(current));
            }
        }
        return fail(AXError::AttributeUnsupported);
    }
    const bool wantsSelection = name == AX::SelectedText || name == AX::SelectedTextRange;
    const TextRead read = readText(t, text.get(), wantsSelection);
    if (read.error != AXError::Success)
        return fail(read.error);
    const bool secure = impl_->isPassword(t.object.get());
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
    return fail(AXError::ParameterizedAttributeUnsupported);
}

AtspiElement::RangeQuery AtspiElement::rangeQuery(const Target& t, const AXValue& parameter)
{
    RangeQuery q;
    q.text.reset(atspi_accessible_get_text_iface(t.object.get()));
    if (!q.text) {
        q.error = AXError::ParameterizedAttributeUnsupported;
        return q;
    }
    const auto range = parameter.toRange() ? parameter.toRange() : parameter.toRangeObject();
    if (!range || !range->isWellFormed()) {
        q.error = AXError::IllegalArgument;
        return q;
    }
    q.range = *range;
    q.read = readText(t, q.text.get(), false);
    if (q.read.error != AXError::Success)
        q.error = q.read.error;
    else if (q.range.end() > q.read.text.size())
        q.error = AXError::IllegalArgument;
    return q;
}

AXElement::CopyResult AtspiElement::stringForRange(const Target& t, const AXValue& parameter)
{
    const RangeQuery q = rangeQuery(t, parameter);
    if (q.error != AXError::Success)
        return fail(q.error);
    if (impl_->isPassword(t.object.get()))
        return noValue();
    return ok(AXValue::string(q.read.text.mid(q.range.location, q.range.length)));
}

AXElement::CopyResult AtspiElement::boundsForRange(const Target& t, const AXValue& parameter)
{
    const RangeQuery q = rangeQuery(t, parameter);
    if (q.error != AXError::Success)
        return fail(q.error);
    AtspiText* text = q.text.get();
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
    auto characterRect = [&](int64_t offset, std::optional<AtspiRect>* out) -> AXError {
        Error error;
        AtspiRect* r = atspi_text_get_character_extents(text, int(offset), p.type, error.out());
        if (error || !r) {
            g_free(r);
            return error.code(AXError::AttributeUnsupported);
        }
        if (isPlausibleRect(r->x, r->y, r->width, r->height) && r->height > 0)
            *out = *r;
        g_free(r);
        return AXError::Success;
    };
    auto result = [&](double x, double y, double w, double h) {
        return ok(AXValue::rect(Rect(x + p.offset.x - o.x, y + p.offset.y - o.y, w, h)));
    };

    if (end == start) {
        // A caret: a zero-width rectangle at the offset. Past the last character
        // Qt answers 0,0,0,0, so take the right edge of the character before it.
        std::optional<AtspiRect> r;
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
    AtspiRect* r = atspi_text_get_range_extents(text, int(start), int(end), p.type, error.out());
    if (error && error.code() == AXError::CannotComplete) {
        g_free(r);
        return fail(AXError::CannotComplete);
    }
    if (!error && r && isPlausibleRect(r->x, r->y, r->width, r->height) && r->width > 0 && r->height > 0) {
        const AtspiRect rect = *r;
        g_free(r);
        return result(rect.x, rect.y, rect.width, rect.height);
    }
    g_free(r);
    // Some toolkits answer nothing for a range: unite the characters' own rectangles.
    std::optional<Rect> united;
    const int64_t last = std::min(end, start + 256);
    for (int64_t offset = start; offset < last; ++offset) {
        std::optional<AtspiRect> c;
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
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(t.object.get()));
    if (!text)
        return fail(AXError::ParameterizedAttributeUnsupported);
    const auto point = parameter.toPoint();
    if (!point)
        return fail(AXError::IllegalArgument);
    // GTK 4 never answers this question, whatever coordinates it is asked in.
    if (impl_->reportsWindowPositions(*t.app))
        return fail(AXError::ParameterizedAttributeUnsupported);
    const TextRead read = readText(t, text.get(), false);
    if (read.error != AXError::Success)
        return fail(read.error);
    const Point o = impl_->origin();
    Error error;
    const int offset =
        atspi_text_get_offset_at_point(text.get(), int(std::lround(point->x + o.x)), int(std::lround(point->y + o.y)),
                                       ATSPI_COORD_TYPE_SCREEN, error.out());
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
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(t.object.get()));
    if (!text)
        return AXError::AttributeUnsupported;
    const TextRead read = readText(t, text.get(), false);
    if (read.error != AXError::Success)
        return read.error;
    impl_->dropKept(); // the field changes from here on
    const int64_t location = std::min<int64_t>(range->location, read.text.size());
    const int64_t end = std::min<int64_t>(range->end(), read.text.size());
    const int start = int(fromUtf16Offset(read.text, location, read.units));
    const int stop = int(fromUtf16Offset(read.text, end, read.units));
    Error error;
    if (stop == start) {
        const int selections = atspi_text_get_n_selections(text.get(), error.out());
        if (error)
            return error.code(AXError::CannotComplete);
        if (selections > 0) {
            atspi_text_remove_selection(text.get(), 0, error.out());
            if (error && error.code() == AXError::CannotComplete)
                return AXError::CannotComplete;
        }
        const bool done = atspi_text_set_caret_offset(text.get(), start, error.out());
        if (error)
            return error.code(AXError::CannotComplete);
        return done ? AXError::Success : AXError::Failure;
    }
    // Changing the selection works in most toolkits even where none exists;
    // where it fails, add one. GTK 4's text view applies an added selection
    // but never answers, so that call gets a short time-out and the selection
    // read back decides.
    const bool set = atspi_text_set_selection(text.get(), 0, start, stop, error.out());
    if (error && error.code() == AXError::CannotComplete)
        return AXError::CannotComplete;
    if (error || !set) {
        TimeoutScope shortWait(addSelectionTimeoutMs, timeoutMs());
        Error addError;
        atspi_text_add_selection(text.get(), start, stop, addError.out());
    }
    const TextRead after = readText(t, text.get(), true);
    if (after.error != AXError::Success)
        return after.error;
    return after.selStart == start && after.selEnd == stop ? AXError::Success : AXError::Failure;
}

AXError AtspiElement::writeSelectedText(const Target& t, const AXValue& value)
{
    const auto replacement = value.toString();
    if (!replacement)
        return AXError::IllegalArgument;
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(t.object.get()));
    GPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(t.object.get()));
    if (!text || !editable)
        return AXError::AttributeUnsupported;
    const TextRead read = readText(t, text.get(), true);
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
        const QByteArray utf8 = value.toUtf8();
        return atspi_editable_text_insert_text(editable.get(), int(read.selStart), utf8.constData(),
                                               insertLength(value, toolkit), error->out());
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
        const bool deleted =
            atspi_editable_text_delete_text(editable.get(), int(read.selStart), int(read.selEnd), error.out());
        if (error || !deleted) {
            // A late answer may still have removed it.
            putBack(readBack(t, text.get()), false);
            return error ? error.code(AXError::CannotComplete) : AXError::Failure;
        }
        if (const std::optional<QString> now = readBack(t, text.get()); now != removed) {
            putBack(now, true);
            return AXError::Failure;
        }
    }
    if (!replacement->isEmpty()) {
        const bool inserted = insert(*replacement, &error);
        const AXError failed = error ? error.code(AXError::CannotComplete) : AXError::Failure;
        // An insert answered late may still show: the field decides.
        if (const std::optional<QString> now = readBack(t, text.get()); now != replaced) {
            putBack(now, true);
            return inserted ? AXError::Failure : failed;
        }
    }
    // Toolkits leave the caret in different places after an insert: put it after the new text.
    const int64_t caret = read.selStart + lengthIn(*replacement, read.units);
    const bool placed = atspi_text_set_caret_offset(text.get(), int(caret), error.out());
    if (error)
        return error.code(AXError::CannotComplete);
    return placed ? AXError::Success : AXError::Failure;
}

AXError AtspiElement::writeValue(const Target& t, const AXValue& value)
{
    const auto contents = value.toString();
    if (!contents)
        return AXError::IllegalArgument;
    GPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(t.object.get()));
    if (!editable)
        return AXError::AttributeUnsupported;
    impl_->dropKept();
    Error error;
    const bool done =
        atspi_editable_text_set_text_contents(editable.get(), contents->toUtf8().constData(), error.out());
    if (error)
        return error.code(AXError::CannotComplete);
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(t.object.get()));
    if (!done || (text && !textShows(t, text.get(), *contents)))
        return AXError::Failure;
    return AXError::Success;
}

bool AtspiElement::textShows(const Target& t, AtspiText* text, const QString& expected)
{
    return readBack(t, text) == expected;
}

std::optional<QString> AtspiElement::readBack(const Target& t, AtspiText* text)
{
    // A busy application (GTK 4 on a loaded desktop) may miss the time-out of the read
    // back although the edit went through; it answers in order, after the edit: one
    // more read before the write counts as unconfirmed.
    TextRead read = readText(t, text, false);
    if (read.error == AXError::CannotComplete)
        read = readText(t, text, false);
    if (read.error != AXError::Success)
        return std::nullopt;
    return read.text;
}

} // namespace pictokey
