#pragma once
#include "Platform/Keyboard.h"
#include "Platform/Sim/SimElement.h"

namespace pictokey {

// A text field (or text area) that behaves like a real one: it applies
// selection and selected-text writes, keys, copy, cut and paste, and reports
// per-character bounds from a fixed-pitch layout.
class SimTextField final : public SimElement {
public:
    // How the field answers the marked-range attribute.
    enum class MarkedRangeReporting {
        NoValueWhenNone, // a range while composing, else -25212
        AlwaysRange,     // always a range value ((caret, 0) while not composing)
        RangeObject,     // a plain range object; (not found, 0) while not composing
        Unsupported,     // -25205
    };
    // What a paste does.
    enum class PasteBehavior {
        Insert,
        Ignore,            // the paste never arrives; the selection stays
        IgnoreAndCollapse, // the paste never arrives; the selection collapses to its end
    };
    struct Options {
        QString role = AX::TextFieldRole;
        bool multiline = false;  // Return inserts a line break; text wraps at the frame
        bool secure = false;     // a password field: secure input while focused, no value
        bool webContent = false; // also answers text-marker attributes, like a web page's field
        MarkedRangeReporting markedRange = MarkedRangeReporting::NoValueWhenNone;
        PasteBehavior paste = PasteBehavior::Insert;
        double pasteDelay = 0; // seconds a paste takes to read the pasteboard (a slow application)
        // Copy and cut take the whole text whatever is selected (as some code editors do with a line).
        bool copyWholeText = false;
        bool cutWholeText = false;
        // Copy and cut serve the text with a NUL after it (as some word processors do).
        bool copyTrailingNul = false;
        // Right Arrow over a selection moves one from the caret instead of to the selection's end.
        bool rightArrowFromCaret = false;
        double characterWidth = 8; // per grapheme cluster
        double lineHeight = 16;
        double inset = 4;
    };

    SimTextField(Rect frame, const QString& text, Options options);
    SimTextField(Rect frame, const QString& text);

    Options options;

    const QString& text() const { return text_; }
    TextRange selection() const;
    std::optional<TextRange> markedRange() const { return marked_; }
    void setText(const QString& text);                   // caret at the end, no marked text
    void setSelection(TextRange range);                  // clamped to the text
    void setMarkedRange(std::optional<TextRange> range); // an input method composing that part

    // Layout, in accessibility coordinates: where the characters of a range
    // are (a zero-width caret rectangle for an empty range).
    Rect boundsForRange(TextRange range) const;

    // Keyboard input that reached the field (key downs only, in order).
    const QList<KeyEvent>& receivedKeys() const { return received_; }
    void clearReceivedKeys() { received_.clear(); }
    int pasteCount() const { return pastes_; }

    // Applies one key event that the desktop delivered to this field.
    void receiveKey(const KeyEvent& event);
    // Pastes the pasteboard's text over the selection (the Paste menu item and Command-V).
    void paste();
    // The text the last paste read (nothing before the first, or when the pasteboard had no text).
    std::optional<QString> lastPasted() const { return lastPasted_; }
    void copy();
    void cut();
    void selectAll();

    AXElement::CopyResult read(const QString& name) override;
    AXElement::CopyResult readParameterized(const QString& name, const AXValue& parameter) override;
    AXError write(const QString& name, const AXValue& value) override;
    bool isSettable(const QString& name) override;
    bool acceptsKeyboardFocus() const override { return true; }

private:
    void takeSelection();
    void replaceSelection(const QString& replacement);
    void setCaret(int64_t position);
    QString copiedText(TextRange range) const;
    int64_t previousBoundary(int64_t position) const;
    int64_t nextBoundary(int64_t position) const;
    bool handleComposition(const KeyEvent& event, const QString& typed, bool physicallyTyped);
    void commitComposition();
    AXTextMarker marker(int64_t position) const;
    std::optional<int64_t> markerPosition(const AXTextMarker& marker) const;
    std::optional<TextRange> markerRange(const AXValue& parameter) const;

    QString text_;
    int64_t anchor_ = 0;
    int64_t focus_ = 0;
    std::optional<TextRange> marked_;
    QList<KeyEvent> received_;
    int pastes_ = 0;
    std::optional<QString> lastPasted_;
};

} // namespace pictokey
