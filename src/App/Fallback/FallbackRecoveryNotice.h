#pragma once
// What the user typed that reached no application, the value that was not inserted, and the user's clipboard a
// transport could not put back: shown in a small notice until the user dismisses it. The texts live in memory
// only; they are never logged or stored.
#include "App/Fallback/UnifiedLiteralTransport.h"

#include <QList>
#include <QString>
#include <optional>

namespace pictokey {

class FallbackRecoveryNotice;
class Pasteboard;

// The notice's window: a widget, so App sees it only through this; main.cpp hands it in.
class FallbackRecoveryNoticeShowing {
public:
    virtual ~FallbackRecoveryNoticeShowing() = default;
    // Shows the window near the pointer without taking the keyboard, or redraws it when already shown.
    virtual void showNotice(FallbackRecoveryNotice& notice) = 0;
    virtual void hideNotice() = 0;
};

class FallbackRecoveryNotice {
public:
    enum class Kind {
        Typed,            // keys the user typed that reached no application
        NotInserted,      // the chosen value that was not inserted
        MayNotBeInserted, // the value pasted without a sign that the destination read it
        Moved,            // the destination's text a cut took beyond the token: it is on the clipboard
    };
    struct Text {
        Kind kind = Kind::Typed;
        QString text;
        bool operator==(const Text&) const = default;
    };
    // The newest UTF-16 units kept over all texts while the notice is shown.
    static constexpr qsizetype textLimit = 1000;

    explicit FallbackRecoveryNotice(Pasteboard& pasteboard, FallbackRecoveryNoticeShowing* window = nullptr);
    ~FallbackRecoveryNotice();
    FallbackRecoveryNotice(const FallbackRecoveryNotice&) = delete;
    FallbackRecoveryNotice& operator=(const FallbackRecoveryNotice&) = delete;

    // Each adds to what is shown and shows the notice. Typed text follows the typed text shown last; every value
    // is a text of its own. Empty texts are ignored.
    void addTyped(const QString& text);
    void addNotInserted(const QString& value);
    void addMoved(const QString& text);
    void addMayNotBeInserted(const QString& value);
    // A transport handed over the user's clipboard it could not put back; the newest image is offered.
    void offerClipboardRestore(const UnifiedLiteralTransport::ClipboardImage& image);

    // Writes the text to the clipboard; false when the index is stale or the write failed.
    bool copy(qsizetype index);
    // Writes the user's clipboard back (once); false when none is offered or the write failed.
    bool restorePreviousClipboard();
    // Forgets everything and hides the window (also at quit).
    void dismiss();

    bool isShown() const { return shown_; }
    const QList<Text>& texts() const { return texts_; }
    bool offersClipboardRestore() const { return clipboard_.has_value(); }
    QString message() const;
    static QString label(Kind kind);

private:
    void add(Kind kind, const QString& text);
    void trimToLimit();
    void present();

    Pasteboard& pasteboard_;
    FallbackRecoveryNoticeShowing* window_;
    QList<Text> texts_;
    std::optional<UnifiedLiteralTransport::ClipboardImage> clipboard_;
    bool shown_ = false;
};

} // namespace pictokey
