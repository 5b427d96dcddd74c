#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace pictokey {

// Pasteboard type identifiers the program uses.
namespace PasteboardType {
inline const QString String = QStringLiteral("public.utf8-plain-text");
inline const QString GIF = QStringLiteral("com.compuserve.gif");
inline const QString FileURL = QStringLiteral("public.file-url");
inline const QString TIFF = QStringLiteral("public.tiff");
inline const QString PNG = QStringLiteral("public.png");
inline const QString HTML = QStringLiteral("public.html");
inline const QString RTF = QStringLiteral("public.rtf");
} // namespace PasteboardType

// One pasteboard item: its types in order, each with its bytes.
class PasteboardItem {
public:
    PasteboardItem() = default;
    PasteboardItem(std::initializer_list<std::pair<QString, QByteArray>> entries);

    QStringList types() const;
    bool hasType(const QString& type) const;
    std::optional<QByteArray> data(const QString& type) const;
    // Replaces the type's bytes in place, or appends the type.
    void setData(const QString& type, const QByteArray& bytes);
    bool isEmpty() const { return entries_.isEmpty(); }
    qsizetype byteCount() const;
    const QList<std::pair<QString, QByteArray>>& entries() const { return entries_; }

    bool operator==(const PasteboardItem&) const = default;

private:
    QList<std::pair<QString, QByteArray>> entries_;
};

// The general pasteboard. Main thread only.
class Pasteboard {
public:
    enum class AccessBehavior {
        Default,
        Ask,
        AlwaysAllow,
        AlwaysDeny,
    };

    virtual ~Pasteboard() = default;
    virtual QString name() const = 0;
    // Rises with every write (clearing included), by anyone.
    virtual int64_t changeCount() const = 0;
    virtual AccessBehavior accessBehavior() const = 0;

    // The items' types, in order; nothing when there is no item list.
    virtual std::optional<QList<QStringList>> itemTypes() = 0;
    // One type's bytes; nothing when the data cannot be produced (a promise
    // that fails) or the item or type does not exist. Reading never writes.
    virtual std::optional<QByteArray> data(int itemIndex, const QString& type) = 0;
    // Every item with every type's bytes, or nothing when any item or type
    // cannot be read: never a partial copy. With a limit, also nothing as soon
    // as the bytes read pass it (the rest is not read).
    virtual std::optional<QList<PasteboardItem>> readAllItems(std::optional<qsizetype> byteLimit = std::nullopt);
    // The same read without holding up the main thread where the platform can (another application
    // may take seconds to make a large picture): done runs later on the main thread, or at once. A
    // change of the content meanwhile gives nothing.
    using ItemsHandler = std::function<void(std::optional<QList<PasteboardItem>>)>;
    virtual void readAllItemsInBackground(std::optional<qsizetype> byteLimit, ItemsHandler done)
    {
        done(readAllItems(byteLimit));
    }
    // The plain text of the first item that has some.
    std::optional<QString> string();

    // Empties the pasteboard; the change count afterwards.
    virtual int64_t clearContents() = 0;
    // Replaces the whole content with the items (an empty list leaves it
    // empty); the change count afterwards, or nothing when the write failed.
    virtual std::optional<int64_t> writeItems(const QList<PasteboardItem>& items) = 0;
    // Clears and writes the text as the only content (one item of plain text).
    std::optional<int64_t> setString(const QString& text);

    // Whether the process has read the content of the program's own write
    // that left this change count (asked for its data, not only its list of
    // types). False when that write is no longer on the pasteboard or the
    // count is not one of the program's writes.
    virtual bool wasReadBy(int32_t pid, int64_t changeCount) = 0;
    // What the program serves dies with it on some desktops: hands the content it owns to the
    // desktop's clipboard manager, waiting at most that long. True once the manager has taken it;
    // false when no manager runs, the program owns nothing, or the manager did not answer in time.
    virtual bool handToClipboardManager(double seconds)
    {
        (void)seconds;
        return false;
    }
    // The selection that follows what is selected in any window (X11's PRIMARY), as a pasteboard of
    // its own; null where the desktop has none. Selecting text in a field gives it to that field.
    virtual Pasteboard* selectionBoard() { return nullptr; }
};

} // namespace pictokey
