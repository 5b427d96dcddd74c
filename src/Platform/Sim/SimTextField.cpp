#include "Platform/Sim/SimTextField.h"

#include "Foundation/MainQueue.h"
#include "Foundation/Text.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimPasteboard.h"
#include "Platform/Sim/SimSystem.h"

#include <algorithm>

namespace pictokey {

namespace {

bool isAsciiLetter(const QString& s)
{
    return s.size() == 1 && s[0].unicode() < 0x80 && s[0].isLetter();
}

bool isAsciiPunctuationOrDigit(const QString& s)
{
    if (s.size() != 1)
        return false;
    const char16_t c = s[0].unicode();
    return c > 0x20 && c < 0x7F && !QChar(c).isLetter();
}

bool isInsertable(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0xF700 && u <= 0xF8FF)) // control and function-key characters
            return false;
    }
    return true;
}

} // namespace

SimTextField::SimTextField(Rect frame, const QString& text, Options options)
    : SimElement(options.role, frame), options(std::move(options))
{
    setText(text);
}

SimTextField::SimTextField(Rect frame, const QString& text) : SimTextField(frame, text, Options{}) { }

TextRange SimTextField::selection() const
{
    const int64_t lo = std::min(anchor_, focus_);
    const int64_t hi = std::max(anchor_, focus_);
    return {lo, hi - lo};
}

void SimTextField::setText(const QString& text)
{
    text_ = text;
    marked_.reset();
    setCaret(text_.size());
}

void SimTextField::setSelection(TextRange range)
{
    const int64_t len = text_.size();
    const int64_t loc = std::clamp<int64_t>(range.location, 0, len);
    const int64_t end =
        std::clamp<int64_t>(range.length > len ? len : loc + std::max<int64_t>(0, range.length), loc, len);
    anchor_ = loc;
    focus_ = end;
}

void SimTextField::setMarkedRange(std::optional<TextRange> range)
{
    if (range) {
        const int64_t len = text_.size();
        const int64_t loc = std::clamp<int64_t>(range->location, 0, len);
        const int64_t end = std::clamp<int64_t>(loc + std::max<int64_t>(0, range->length), loc, len);
        marked_ = TextRange{loc, end - loc};
    } else {
        marked_.reset();
    }
}

void SimTextField::setCaret(int64_t position)
{
    anchor_ = focus_ = std::clamp<int64_t>(position, 0, text_.size());
}

int64_t SimTextField::previousBoundary(int64_t position) const
{
    const auto bounds = Text::graphemeBoundaries(text_);
    int64_t previous = 0;
    for (int b : bounds) {
        if (b >= position)
            break;
        previous = b;
    }
    return previous;
}

int64_t SimTextField::nextBoundary(int64_t position) const
{
    const auto bounds = Text::graphemeBoundaries(text_);
    for (int b : bounds) {
        if (b > position)
            return b;
    }
    return text_.size();
}

void SimTextField::replaceSelection(const QString& replacement)
{
    const TextRange sel = selection();
    text_.replace(sel.location, sel.length, replacement);
    marked_.reset();
    setCaret(sel.location + replacement.size());
}

// Layout

Rect SimTextField::boundsForRange(TextRange range) const
{
    const Rect box = frame.value_or(Rect());
    const double cw = options.characterWidth;
    const double lh = options.lineHeight;
    const double top = options.multiline ? options.inset : std::max(0.0, (box.height() - lh) / 2);
    const int perLine = options.multiline ? std::max(1, int((box.width() - 2 * options.inset) / std::max(1.0, cw)))
                                          : std::numeric_limits<int>::max();

    const int64_t len = text_.size();
    const int64_t start = std::clamp<int64_t>(range.location, 0, len);
    const int64_t end = std::clamp<int64_t>(range.location + std::max<int64_t>(0, range.length), start, len);

    // Walk the grapheme clusters, placing each on its line.
    const auto bounds = Text::graphemeBoundaries(text_);
    int line = 0;
    int column = 0;
    std::optional<Rect> result;
    auto cell = [&](int l, int c, double width) {
        return Rect(box.x() + options.inset + c * cw, box.y() + top + l * lh, width, lh);
    };
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const int64_t from = bounds[i];
        const int64_t to = bounds[i + 1];
        if (column >= perLine) {
            ++line;
            column = 0;
        }
        if (start == end && from >= start)
            return cell(line, column, 0);
        if (to > start && from < end) {
            const Rect r = cell(line, column, cw);
            result = result ? result->united(r) : r;
        }
        if (text_.mid(from, to - from) == QStringLiteral("\n")) {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    if (result)
        return *result;
    if (column >= perLine) {
        ++line;
        column = 0;
    }
    return cell(line, column, 0); // the caret after the last character
}

// Keyboard

void SimTextField::receiveKey(const KeyEvent& event)
{
    if (event.type != EventType::KeyDown)
        return;
    received_.append(event);
    SimDesktop* d = desktop();
    if (!d)
        return;
    const EventFlags flags = event.flags;
    const bool command = flags & EventFlag::Command;
    const bool control = (flags & EventFlag::Control) && !command;
    const bool shift = flags & EventFlag::Shift;
    const QString layoutText = d->system().layoutText(event.keyCode, flags);
    const QString typed = event.text.isEmpty() ? layoutText : event.text;
    const bool physicallyTyped = event.text.isEmpty() || event.text == layoutText;

    if (!command && !control && handleComposition(event, typed, physicallyTyped))
        return;

    const TextRange sel = selection();
    if (command) {
        const QString c = d->system().layoutText(event.keyCode, EventFlag::Command).toLower();
        if (c == QStringLiteral("v"))
            paste();
        else if (c == QStringLiteral("c"))
            copy();
        else if (c == QStringLiteral("x"))
            cut();
        else if (c == QStringLiteral("a"))
            selectAll();
        else if (event.keyCode == KeyCode::LeftArrow || event.keyCode == KeyCode::UpArrow)
            shift ? void(focus_ = 0) : setCaret(0);
        else if (event.keyCode == KeyCode::RightArrow || event.keyCode == KeyCode::DownArrow)
            shift ? void(focus_ = text_.size()) : setCaret(text_.size());
        return;
    }

    switch (event.keyCode) {
    case KeyCode::Delete:
        if (sel.length > 0)
            replaceSelection(QString());
        else if (sel.location > 0) {
            anchor_ = previousBoundary(sel.location);
            replaceSelection(QString());
        }
        return;
    case KeyCode::ForwardDelete:
        if (sel.length > 0)
            replaceSelection(QString());
        else if (sel.location < text_.size()) {
            focus_ = nextBoundary(sel.location);
            replaceSelection(QString());
        }
        return;
    case KeyCode::LeftArrow:
        if (shift) {
            focus_ = previousBoundary(focus_);
            takeSelection();
        } else
            setCaret(sel.length > 0 ? sel.location : previousBoundary(sel.location));
        return;
    case KeyCode::RightArrow:
        if (shift) {
            focus_ = nextBoundary(focus_);
            takeSelection();
        } else if (sel.length > 0 && options.rightArrowFromCaret)
            setCaret(nextBoundary(focus_));
        else
            setCaret(sel.length > 0 ? sel.end() : nextBoundary(sel.location));
        return;
    case KeyCode::UpArrow: shift ? void(focus_ = 0) : setCaret(0); return;
    case KeyCode::DownArrow: shift ? void(focus_ = text_.size()) : setCaret(text_.size()); return;
    case KeyCode::Return:
    case KeyCode::KeypadEnter:
        if (options.multiline)
            replaceSelection(QStringLiteral("\n"));
        return;
    case KeyCode::Tab:
        if (options.multiline)
            replaceSelection(QStringLiteral("\t"));
        return;
    case KeyCode::Escape:
    case KeyCode::Home:
    case KeyCode::End:
    case KeyCode::PageUp:
    case KeyCode::PageDown: return;
    default: break;
    }

    if (control) {
        // The text system's Control bindings.
        const QString c = d->system().layoutText(event.keyCode, 0).toLower();
        if (c == QStringLiteral("a"))
            setCaret(0);
        else if (c == QStringLiteral("e"))
            setCaret(text_.size());
        else if (c == QStringLiteral("b"))
            setCaret(sel.length > 0 ? sel.location : previousBoundary(sel.location));
        else if (c == QStringLiteral("f"))
            setCaret(sel.length > 0 ? sel.end() : nextBoundary(sel.location));
        return;
    }
    if (isInsertable(typed))
        replaceSelection(typed);
}

bool SimTextField::handleComposition(const KeyEvent& event, const QString& typed, bool physicallyTyped)
{
    SimDesktop* d = desktop();
    const SimInputSourceConfig source = d->system().currentSourceConfig();
    if (!physicallyTyped) {
        // Text handed over whole (a synthesized string) ends any composition first.
        if (marked_)
            commitComposition();
        return false;
    }
    if (marked_) {
        switch (event.keyCode) {
        case KeyCode::Return:
        case KeyCode::KeypadEnter:
        case KeyCode::Space: commitComposition(); return true;
        case KeyCode::Escape: {
            const TextRange m = *marked_;
            text_.remove(m.location, m.length);
            marked_.reset();
            setCaret(m.location);
            return true;
        }
        case KeyCode::Delete: {
            TextRange m = *marked_;
            if (m.length > 0) {
                text_.remove(m.end() - 1, 1);
                --m.length;
            }
            marked_ = m.length > 0 ? std::optional<TextRange>(m) : std::nullopt;
            setCaret(m.end());
            return true;
        }
        case KeyCode::LeftArrow:
        case KeyCode::RightArrow:
        case KeyCode::UpArrow:
        case KeyCode::DownArrow:
        case KeyCode::Tab: return true; // the input method's candidate navigation
        default: break;
        }
    }
    if (source.composes && isAsciiLetter(typed)) {
        if (!marked_) {
            replaceSelection(QString());
            marked_ = TextRange{selection().location, 0};
        }
        TextRange m = *marked_;
        text_.insert(m.end(), typed);
        ++m.length;
        marked_ = m;
        setCaret(m.end());
        return true;
    }
    if (marked_)
        commitComposition();
    if (source.fullWidthPunctuation && isAsciiPunctuationOrDigit(typed) && !typed[0].isDigit()) {
        replaceSelection(QString(QChar(char16_t(typed[0].unicode() + 0xFEE0))));
        return true;
    }
    return false;
}

void SimTextField::commitComposition()
{
    if (!marked_)
        return;
    const int64_t end = marked_->end();
    marked_.reset();
    setCaret(end);
}

void SimTextField::paste()
{
    ++pastes_;
    switch (options.paste) {
    case PasteBehavior::Ignore: return;
    case PasteBehavior::IgnoreAndCollapse: setCaret(selection().end()); return;
    case PasteBehavior::Insert: break;
    }
    SimDesktop* d = desktop();
    if (!d)
        return;
    const int32_t pid = application() ? application()->pid() : 0;
    auto apply = [this, d, pid] {
        lastPasted_ = d->pasteboard().pasteAsApplication(pid);
        if (lastPasted_)
            replaceSelection(*lastPasted_);
    };
    if (options.pasteDelay <= 0) {
        apply();
        return;
    }
    std::weak_ptr<SimElement> weak = weak_from_this();
    d->queue().postAfter(options.pasteDelay, [weak, apply] {
        if (auto self = weak.lock(); self && self->isAlive())
            apply();
    });
}

void SimTextField::copy()
{
    const TextRange sel = options.copyWholeText ? TextRange{0, text_.size()} : selection();
    if (sel.length == 0 || options.secure || !desktop())
        return;
    desktop()->pasteboard().writeAsApplication(copiedText(sel));
}

void SimTextField::cut()
{
    if (options.cutWholeText)
        selectAll();
    if (selection().length == 0 || options.secure || !desktop())
        return;
    const TextRange sel = selection();
    desktop()->pasteboard().writeAsApplication(copiedText(sel));
    replaceSelection(QString());
}

QString SimTextField::copiedText(TextRange range) const
{
    const QString text = text_.mid(range.location, range.length);
    return options.copyTrailingNul ? text + QChar(0) : text;
}

void SimTextField::selectAll()
{
    anchor_ = 0;
    focus_ = text_.size();
    takeSelection();
}

void SimTextField::takeSelection()
{
    // As an X11 toolkit does: a selection made in the field becomes PRIMARY.
    const TextRange sel = selection();
    if (SimDesktop* d = desktop(); d && sel.length > 0)
        d->selection().writeAsApplication(text_.mid(sel.location, sel.length));
}

// Accessibility

AXTextMarker SimTextField::marker(int64_t position) const
{
    return {QStringLiteral("sim-marker:%1:%2").arg(id()).arg(position).toUtf8()};
}

std::optional<int64_t> SimTextField::markerPosition(const AXTextMarker& m) const
{
    const QList<QByteArray> parts = m.data.split(':');
    if (parts.size() != 3 || parts[0] != "sim-marker" || parts[1].toULongLong() != id())
        return std::nullopt;
    bool ok = false;
    const int64_t position = parts[2].toLongLong(&ok);
    if (!ok || position < 0 || position > text_.size())
        return std::nullopt;
    return position;
}

std::optional<TextRange> SimTextField::markerRange(const AXValue& parameter) const
{
    auto r = parameter.toTextMarkerRange();
    if (!r)
        return std::nullopt;
    auto a = markerPosition(r->start);
    auto b = markerPosition(r->end);
    if (!a || !b)
        return std::nullopt;
    return TextRange{std::min(*a, *b), std::abs(*b - *a)};
}

AXElement::CopyResult SimTextField::read(const QString& name)
{
    const TextRange sel = selection();
    if (name == AX::Value)
        return value(AXValue::string(options.secure ? QString() : text_));
    if (name == AX::SelectedTextRange)
        return value(AXValue::range(sel));
    if (name == AX::SelectedText)
        return value(AXValue::string(options.secure ? QString() : text_.mid(sel.location, sel.length)));
    if (name == AX::NumberOfCharacters)
        return value(AXValue::number(double(text_.size())));
    if (name == AX::VisibleCharacterRange)
        return value(AXValue::range({0, text_.size()}));
    if (name == AX::InsertionPointLineNumber) {
        const Rect caret = boundsForRange({focus_, 0});
        const double top = frame ? frame->y() : 0;
        return value(AXValue::number(std::max(0.0, std::floor((caret.y() - top) / options.lineHeight))));
    }
    if (name == AX::Subrole && subrole.isEmpty() && options.secure)
        return value(AXValue::string(AX::SecureTextFieldSubrole));
    if (name == AX::RoleDescription)
        return value(
            AXValue::string(options.multiline ? QStringLiteral("text entry area") : QStringLiteral("text field")));
    if (name == AX::MarkedRange) {
        switch (options.markedRange) {
        case MarkedRangeReporting::NoValueWhenNone: return marked_ ? value(AXValue::range(*marked_)) : noValue();
        case MarkedRangeReporting::AlwaysRange: return value(AXValue::range(marked_.value_or(TextRange{sel.end(), 0})));
        case MarkedRangeReporting::RangeObject:
            return value(AXValue::rangeObject(marked_.value_or(TextRange{notFoundLocation, 0})));
        case MarkedRangeReporting::Unsupported: return error(AXError::AttributeUnsupported);
        }
    }
    if (name == AX::SelectedTextMarkerRange || name == AX::MarkedTextMarkerRange) {
        if (!options.webContent)
            return error(AXError::AttributeUnsupported);
        if (name == AX::SelectedTextMarkerRange)
            return value(AXValue::textMarkerRange({marker(sel.location), marker(sel.end())}));
        if (!marked_)
            return noValue();
        return value(AXValue::textMarkerRange({marker(marked_->location), marker(marked_->end())}));
    }
    return SimElement::read(name);
}

AXElement::CopyResult SimTextField::readParameterized(const QString& name, const AXValue& parameter)
{
    if (name == AX::StringForRange || name == AX::BoundsForRange) {
        auto range = parameter.toRange();
        if (!range || !range->isWellFormed() || range->end() > text_.size())
            return error(AXError::IllegalArgument);
        if (name == AX::StringForRange)
            return value(AXValue::string(options.secure ? QString() : text_.mid(range->location, range->length)));
        return value(AXValue::rect(boundsForRange(*range)));
    }
    if (options.webContent && (name == AX::BoundsForTextMarkerRange || name == AX::StringForTextMarkerRange)) {
        auto range = markerRange(parameter);
        if (!range)
            return error(AXError::IllegalArgument);
        if (name == AX::BoundsForTextMarkerRange)
            return value(AXValue::rect(boundsForRange(*range)));
        return value(AXValue::string(text_.mid(range->location, range->length)));
    }
    return SimElement::readParameterized(name, parameter);
}

AXError SimTextField::write(const QString& name, const AXValue& value)
{
    if (name == AX::SelectedTextRange) {
        auto range = value.toRange();
        if (!range)
            return AXError::IllegalArgument;
        commitComposition();
        setSelection(*range);
        return AXError::Success;
    }
    if (name == AX::SelectedText) {
        auto text = value.toString();
        if (!text)
            return AXError::IllegalArgument;
        replaceSelection(*text);
        return AXError::Success;
    }
    if (name == AX::Value) {
        auto text = value.toString();
        if (!text)
            return AXError::IllegalArgument;
        setText(*text);
        return AXError::Success;
    }
    return SimElement::write(name, value);
}

bool SimTextField::isSettable(const QString& name)
{
    if (name == AX::Value || name == AX::SelectedTextRange || name == AX::SelectedText)
        return true;
    return SimElement::isSettable(name);
}

} // namespace pictokey
