#pragma once
#include "App/Shell/InlinePanel.h"
#include "Data/EmojiItem.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

namespace pictokey {

class AppLocalization;
class ShortcutStatus;

// What the candidate list shows: the header with the query, the number of
// matches and the keyboard hint, one row per candidate with the highlighted
// one marked, or a hint when nothing matches. It holds no keyboard handling:
// the highlight is whatever the inline session says. Main thread.
class InlinePickerViewModel : public QObject {
    Q_OBJECT

public:
    // One candidate row, every measure in logical pixels.
    struct Row {
        EmojiItem item;
        int valueFontSize = 18;
        double valueWidth = 26;
        QString name;
        std::optional<QString> secondName;
        bool selected = false;
        bool showsReturnSymbol = false;
        QString accessibilityLabel;
        QString accessibilityValue;
        bool operator==(const Row&) const = default;
    };

    static constexpr double width = 248;
    static constexpr double padding = 5;
    static constexpr double spacing = 3;
    static constexpr double headerHeight = 18;
    static constexpr double rowHeight = 28;
    static constexpr double rowSpacing = 1;
    static constexpr double emptyMinimumHeight = 28;
    static constexpr int titleFontSize = 11;
    static constexpr int countFontSize = 9;
    static constexpr int hintFontSize = 9;
    static constexpr int nameFontSize = 12;
    static constexpr int secondNameFontSize = 10;
    static constexpr int closeSymbolSize = 8;
    static constexpr int returnSymbolSize = 9;
    static inline const QString keyboardHint = QStringLiteral("↑↓ Enter"); // never translated

    // Both observed objects may be null (nothing to follow then).
    explicit InlinePickerViewModel(ShortcutStatus* shortcutStatus = nullptr, AppLocalization* localization = nullptr,
                                   QObject* parent = nullptr);

    // Takes the content; `changed` is emitted only when what the list shows differs (the
    // actions are always taken).
    void setContent(const InlinePanel::Content& content);
    const InlinePanel::Content& content() const { return content_; }

    bool showsHeader() const { return content_.showsHeader; }
    QString title() const;
    QString countText() const;
    QString hint() const;
    QString closeLabel() const;
    QList<Row> rows() const;
    // Shown instead of the rows when there are none.
    QString emptyText() const;
    // The height the list needs at its width.
    double fittingHeight() const;

    void choose(int row);
    void close();

    // The name shown for an item in the interface language.
    static QString displayName(const EmojiItem& item);
    static Row row(const EmojiItem& item, bool selected, bool showsReturnSymbol);

signals:
    void changed();

private:
    // The tap may only listen: arrows and Return cannot be taken.
    bool mustClick() const;

    InlinePanel::Content content_;
    bool shown_ = false; // a content was set once
    QPointer<ShortcutStatus> shortcutStatus_;
};

} // namespace pictokey
