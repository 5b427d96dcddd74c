#pragma once
#include "App/Inline/InlineToken.h"
#include "Data/EmojiItem.h"
#include "UI/Settings/PracticeTextField.h"

#include <QObject>
#include <QString>
#include <optional>

namespace pictokey {

class AppPreferences;
class Clock;
class EmojiCatalog;
class ShortcutStatus;

// The practice card's state and rules, without widgets: the token before the caret and its matches,
// the keys that move and use the list, inserting a choice, and the line that says whether the
// keyboard monitor noticed the typed trigger. Practising records nothing. Main thread.
class PracticeCardModel : public QObject {
    Q_OBJECT
public:
    struct Environment {
        AppPreferences* preferences = nullptr; // the trigger set
        EmojiCatalog* catalog = nullptr;
        ShortcutStatus* status = nullptr;
        const Clock* clock = nullptr; // the clock triggerDetectedAt is read on (uptime)
        bool isPreview = false;
    };

    enum class LineColour { Secondary, Orange, Green };
    struct DetectionLine {
        QString text;
        QString symbol;
        LineColour colour = LineColour::Secondary;
        bool operator==(const DetectionLine&) const = default;
    };

    static constexpr int matchLimit = 6;
    // A report and the typing count as one key when they are less than this apart.
    static constexpr double detectionWindow = 1.5;
    static constexpr double lineRedrawInterval = 0.5;

    explicit PracticeCardModel(Environment environment, QObject* parent = nullptr);

    const QString& text() const { return text_; }
    int caret() const { return caret_; }
    int selectedIndex() const { return selectedIndex_; }
    std::optional<qsizetype> dismissedLocation() const { return dismissedLocation_; }
    int focusRequest() const { return focusRequest_; }
    std::optional<double> typedTriggerAt() const { return typedTriggerAt_; }
    bool isPreview() const { return isPreview_; }
    ShortcutStatus& status() const { return status_; }

    // The token before the caret, unless its list was dismissed at that location, and its matches; a
    // full-width trigger keeps its token only with a query that found something.
    std::optional<InlineToken> token() const;
    EmojiSearchResult matches() const;
    bool showsList() const;
    bool showsFullWidthHint() const;
    QString fullWidthHint() const;
    DetectionLine detectionLine(double now) const;

    // The field's report of its text and caret.
    void edit(const QString& text, int caret);
    // A navigation key; true when the card used it.
    bool handle(PracticeTextField::Command command);
    void insert(const EmojiItem& item, const InlineToken& token);
    // The list's close button.
    void closeList();
    void clear();

    // Texts of the card.
    QString half() const;
    QString subtitle() const;
    QStringList steps() const;
    QString placeholder() const;

signals:
    void changed();

private:
    struct Found {
        std::optional<InlineToken> token;
        EmojiSearchResult matches;
    };
    Found find() const;
    int triggerCount(const QString& text) const;

    AppPreferences& preferences_;
    EmojiCatalog& catalog_;
    ShortcutStatus& status_;
    const Clock& clock_;
    bool isPreview_;

    QString text_;
    int caret_ = 0;
    int selectedIndex_ = 0;
    std::optional<qsizetype> dismissedLocation_;
    int focusRequest_ = 0;
    std::optional<double> typedTriggerAt_;
    // The last search, kept while the query stays the same (a render asks more than once).
    mutable std::optional<std::pair<QString, EmojiSearchResult>> lastSearch_;
};

} // namespace pictokey
