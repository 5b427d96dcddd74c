#pragma once
#include "Data/EmojiItem.h"
#include "Data/LibraryStore.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace pictokey {

class PickerViewModel;

// The inspector pane's content and actions over the library window's state: what is shown for
// the selected item or GIF, its keywords (defaults, active defaults, removals of the item and
// of its standard-tone base, aliases) and the alias entry. It keeps no state of its own.
class ItemInspectorModel : public QObject {
    Q_OBJECT

public:
    // The arguments of one keyword editor.
    struct KeywordEditor {
        QString id;
        QList<QString> defaults;
        std::optional<QList<QString>> activeDefaults;
        std::optional<EmojiItem> inheritedBase;
        bool editsDefaults = false;

        bool operator==(const KeywordEditor&) const = default;
    };

    explicit ItemInspectorModel(PickerViewModel& picker, QObject* parent = nullptr);

    // The selected element of the current list and GIF list; neither means the placeholder.
    std::optional<EmojiItem> item() const;
    std::optional<LocalGIF> gif() const;
    std::optional<KeywordEditor> keywordEditor() const;
    KeywordEditor keywordEditor(const EmojiItem& item) const;
    KeywordEditor keywordEditor(const LocalGIF& gif) const;

    // --- Texts and looks ---------------------------------------------------------------
    static int valuePixelSize(const EmojiItem& item);     // 76 for emoji, 30 otherwise
    static bool valueIsMonospaced(const EmojiItem& item); // ASCII faces
    // The English name under the display name; none when it is empty or repeats it.
    static std::optional<QString> secondaryName(const EmojiItem& item);
    QString usageLabel(const QString& id) const;
    QString useToolTip() const;
    bool canInsert() const;
    std::optional<CustomExpression> ownExpression(const EmojiItem& item) const;
    QString keywordHeading(const QString& id) const;
    // The shown rows: the active defaults when given, otherwise the defaults.
    static QList<QString> shownDefaults(const KeywordEditor& editor);
    // Defaults whose exact text the identifier removed, in the defaults' order.
    QList<QString> removedDefaults(const KeywordEditor& editor) const;
    // The base's removals that hide one of the defaults (by normalised substring), each once.
    QList<QString> sharedRemovals(const KeywordEditor& editor) const;
    QList<QString> aliases(const QString& id) const;
    // The half-width trigger shown in front of every alias.
    QString trigger() const;
    QString aliasNote() const;
    bool canAddAlias() const;

    // --- Actions -----------------------------------------------------------------------
    void use(const EmojiItem& item);
    void copy(const EmojiItem& item);
    void copyGIF(const LocalGIF& gif);
    void edit(const CustomExpression& expression);
    void requestDelete(const CustomExpression& expression);
    void removeDefaultKeyword(const KeywordEditor& editor, const QString& keyword);
    void restoreDefaultKeyword(const KeywordEditor& editor, const QString& keyword);
    void restoreSharedRemoval(const KeywordEditor& editor, const QString& keyword);
    void removeAlias(const KeywordEditor& editor, const QString& alias);
    // Adds the alias field's text: emptied with "關鍵字已儲存。", or kept with the store's message.
    void addAlias(const KeywordEditor& editor);

signals:
    // The selection, section, library, preferences or language changed: read everything again.
    void changed();

private:
    PickerViewModel& picker_;
};

} // namespace pictokey
