#pragma once
#include "Data/EmojiItem.h"
#include "Data/StoredDocument.h"
#include "Foundation/DomainError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pictokey {

class Bundle;
class Clock;
class EmojiCatalog;
class KeyValueStore;
class OpenPanel;
class Pasteboard;

// Stored dates count seconds since 2001-01-01T00:00:00Z; this is that moment in Unix seconds.
inline constexpr double referenceDateUnixSeconds = 978307200.0;
// The date of a stored count of seconds; an invalid date when no date can hold it.
QDateTime dateFromReferenceSeconds(double seconds);
double referenceSecondsFromDate(const QDateTime& date);

// How often an item was inserted and copied, and when it was last used.
struct ItemUsage {
    int64_t insertions = 0;
    int64_t copies = 0;
    std::optional<double> lastUsed; // seconds since 2001-01-01T00:00:00Z; absent when never used (or
                                    // stored as a moment no date can hold)

    std::optional<QDateTime> lastUsedDate() const;
    bool operator==(const ItemUsage&) const = default;
};

// One imported GIF; its file lives in the media folder under fileName.
struct LocalGIF {
    QString id;       // "gif-" + UUID
    QString title;    // the imported file's name without its extension
    QString fileName; // id + ".gif"

    bool operator==(const LocalGIF&) const = default;
};

// A user's own kaomoji or ASCII face.
struct CustomExpression {
    QString id; // "custom-" + UUID
    QString title;
    QString value;
    EmojiItem::Kind kind = EmojiItem::Kind::Kaomoji;

    bool operator==(const CustomExpression&) const = default;
};

// A saved emoji combo, found by its keyword.
struct EmojiCombo {
    QString id;    // "combo-" + UUID
    QString title; // the keyword
    QString value; // 2 to 8 emoji

    // The combo as a catalog item (category "Emoji 暗號", its keyword as its one keyword).
    EmojiItem item() const;
    bool operator==(const EmojiCombo&) const = default;
};

size_t qHash(const LocalGIF& gif, size_t seed = 0) noexcept;
size_t qHash(const CustomExpression& expression, size_t seed = 0) noexcept;
size_t qHash(const EmojiCombo& combo, size_t seed = 0) noexcept;

// A refused own expression or combo; `message` is already localized and is what() too.
class ExpressionValidationError : public std::runtime_error {
public:
    explicit ExpressionValidationError(const QString& message);
    QString message;
    const QString& errorDescription() const { return message; }
};

// A failed GIF import: a domain and code as the system reports them, with a readable description.
class LibraryError : public DomainError {
public:
    using DomainError::DomainError;

    static inline const QString libraryDomain = QStringLiteral("EmojiLibrary");
    static inline const QString fileDomain = QStringLiteral("PictokeyFiles");
};

// The user's personal library: own search keywords, removed default keywords, usage, GIFs,
// own expressions and saved combos. Main thread only; every change is stored at once.
class LibraryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(pictokey::LibraryStore::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QList<pictokey::EmojiCombo> savedCombos READ savedCombos NOTIFY savedCombosChanged)
    Q_PROPERTY(qint64 keywordRevision READ keywordRevision)

public:
    struct State {
        QMap<QString, QList<QString>> aliases;                // item id -> own keywords, in order added
        QMap<QString, QList<QString>> removedDefaultKeywords; // item id -> removed defaults, as spelled
        QMap<QString, ItemUsage> usage;
        QList<LocalGIF> gifs;                // import order
        QList<CustomExpression> expressions; // creation order

        bool operator==(const State&) const = default;
    };

    // What the store works with besides its user defaults. Empty facilities are taken
    // from the running platform when needed.
    struct Environment {
        Clock* clock = nullptr;             // the system clock when empty
        std::optional<QString> mediaFolder; // mediaDirectory() when empty
        std::shared_ptr<OpenPanel> openPanel;
        std::shared_ptr<Pasteboard> pasteboard;
    };

    static inline const QString stateKey = QStringLiteral("personalLibraryV1");
    static inline const QString comboKey = QStringLiteral("emojiCombosV1");
    static inline const QString recentKey = QStringLiteral("recentEmojiIDs");

    static constexpr int recentLimit = 40;
    static constexpr int expressionLimit = 500;
    static constexpr int comboLimit = 500;
    static constexpr qint64 gifByteLimit = 31'457'280;

    explicit LibraryStore(KeyValueStore& defaults, QObject* parent = nullptr);
    LibraryStore(KeyValueStore& defaults, Environment environment, QObject* parent = nullptr);
    ~LibraryStore() override;

    // Created on first use with the program's user defaults; never destroyed.
    static LibraryStore& shared();

    const State& state() const { return state_; }
    const QList<EmojiCombo>& savedCombos() const { return savedCombos_; }
    qint64 keywordRevision() const { return keywordRevision_; }
    KeyValueStore& defaults() const { return defaults_; }

    // Own expressions, then saved combos, as catalog items; computed on every read.
    QList<EmojiItem> customItems() const;

    // The keys of the documents whose latest write the user defaults refused (a read-only or
    // full disk, a file left alone): their changes live in memory only. The library window
    // shows this for as long as it lasts.
    const QStringList& unsavedKeys() const { return keeper_.unsavedKeys(); }
    // The side keys under which this run kept documents it could not read before writing over
    // them, oldest first, and the file they live in (empty for a store in memory).
    const QStringList& setAsideKeys() const { return keeper_.sideKeys(); }
    QString storageLocation() const;

    // --- Search keywords ---------------------------------------------------------------
    QList<QString> aliases(const QString& id) const;
    QList<QString> removedKeywords(const QString& id) const;
    QList<QString> activeDefaultKeywords(const QString& id, const QList<QString>& defaults,
                                         const QList<QString>& inheritedRemovals) const;
    // None on success, otherwise the message to show.
    std::optional<QString> addAlias(const QString& typed, const QString& id, const QList<QString>& defaults,
                                    const std::optional<QList<QString>>& activeDefaults = std::nullopt);
    void removeAlias(const QString& alias, const QString& id);
    void removeDefaultKeyword(const QString& keyword, const QString& id, const QList<QString>& defaults);
    void restoreDefaultKeyword(const QString& keyword, const QString& id);

    // --- Usage and recents -------------------------------------------------------------
    ItemUsage usage(const QString& id) const;
    void record(const QString& id, bool inserted);
    void rememberRecent(const QString& id);
    QStringList recentIDs() const; // "recentEmojiIDs", most recent first; empty when missing
    int64_t totalInsertions() const;
    int64_t totalCopies() const;
    int usedItemCount() const;

    // --- Own expressions and saved combos ----------------------------------------------
    bool isCustom(const QString& id) const;
    std::optional<CustomExpression> expression(const QString& id) const;
    // Each throws ExpressionValidationError with the message to show; nothing changes then. An
    // own expression must repeat no built-in item of the catalog, emoji and symbols included.
    CustomExpression saveExpression(const std::optional<CustomExpression>& replacing, const QString& title,
                                    const QString& value, EmojiItem::Kind kind, const EmojiCatalog& catalog);
    CustomExpression deleteExpression(const QString& id);
    void restoreExpression(const CustomExpression& expression, const EmojiCatalog& catalog);
    EmojiCombo addCombo(const QString& title, const QString& value);
    void deleteCombo(const QString& id);

    // --- Own GIFs ----------------------------------------------------------------------
    // "<application support>/<identifier>/Media" for the running bundle's flavour.
    static QString mediaDirectory();
    static QString mediaDirectory(const Bundle& bundle);
    // The folder name the media folder lives under, for a bundle identifier (or none).
    static QString mediaFolderIdentifier(const std::optional<QString>& bundleIdentifier);
    QString mediaFolder() const { return mediaFolder_; }
    // Whether a stored file name is one the store itself makes: "gif-<UUID>.gif".
    static bool isValidGIFFileName(const QString& fileName);
    // The GIF's file in the media folder; none when its stored name is not one of ours.
    std::optional<QString> fileLocation(const LocalGIF& gif) const;

    // Asks for files and imports the valid ones; the number imported (0 when cancelled).
    // Throws LibraryError and stops at the first file that fails; earlier ones stay imported.
    int importGIFs();
    // Puts the GIF on the pasteboard and counts a copy; false when anything fails.
    bool copyGIF(const LocalGIF& gif);

signals:
    void stateChanged();
    void savedCombosChanged();
    // One event after every change of search keywords, sent after the document was stored.
    void keywordsDidChange();
    void unsavedKeysChanged();
    void setAsideKeysChanged();

private:
    enum class Document { Library, Combos };

    // One change of the library: the user defaults are held for it, and what another copy of
    // the program stored meanwhile is taken in first, so the change applies to that.
    class Change {
    public:
        explicit Change(LibraryStore& store);

    private:
        KeyValueStore::Transaction transaction_;
    };

    void load();
    // Takes in the documents as stored now when they differ from what this store last read or
    // wrote, announcing what changed.
    void adoptStoredDocuments();
    // Read a stored document into memory (none stored gives the empty one; an unreadable one
    // leaves what the store holds); true when that changed what the store holds.
    bool takeCombos(const std::optional<QByteArray>& raw);
    bool takeState(const std::optional<QByteArray>& raw);
    template <typename Value, typename Decode>
    bool takeDocument(const QString& key, const std::optional<QByteArray>& raw, Decode decode, Value& held);
    void save();
    void saveCombos();
    void writeDocument(Document document, const QByteArray& bytes);
    void noteWrite(const QString& key, KeyValueStore::WriteStatus status);
    void libraryDidChange();
    void combosDidChange();
    void announceKeywordChange();

    CustomExpression validatedExpression(const QString& id, const QString& title, const QString& value,
                                         EmojiItem::Kind kind, const QList<EmojiItem>& builtInItems) const;
    OpenPanel* openPanel() const;
    Pasteboard* pasteboard() const;
    Clock& clock() const;

    KeyValueStore& defaults_;
    Environment environment_;
    QString mediaFolder_;
    qint64 keywordRevision_ = 0;
    State state_;
    QList<EmojiCombo> savedCombos_;
    // The documents as this store last read or wrote them.
    std::optional<QByteArray> seenState_;
    std::optional<QByteArray> seenCombos_;
    StoredDocument::Keeper keeper_;
    int changeObserver_ = 0;
};

} // namespace pictokey

Q_DECLARE_METATYPE(pictokey::LibraryStore::State)
Q_DECLARE_METATYPE(pictokey::EmojiCombo)
