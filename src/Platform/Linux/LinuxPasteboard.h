#pragma once
// The general pasteboard on X11: the CLIPBOARD selection, every format of it
// read and written as the program's pasteboard types. Writes are served to
// other applications by a selection owner on a thread and an X connection of
// its own (never waiting on the main thread, which may be waiting on the very
// application that is pasting); Qt's clipboard serves them only where that
// owner cannot run. Another application's
// copy is read through a connection of our own, straight from its owner (Qt
// learns of new owners only when its loop runs). The change count is kept
// from XFixes selection notifications, so a copy anywhere moves it.
#include "Platform/Pasteboard.h"

#include <QByteArray>
#include <QStringList>
#include <memory>

class QClipboard;

namespace pictokey {

class LinuxPasteboard final : public Pasteboard {
public:
    // clipboard null: the application's. Without a reachable X display the
    // change count follows Qt's own change signal.
    // selection: the X selection it is, CLIPBOARD or PRIMARY.
    explicit LinuxPasteboard(QClipboard* clipboard = nullptr, const QByteArray& displayName = {},
                             const QByteArray& selection = "CLIPBOARD");
    ~LinuxPasteboard() override;

    QString name() const override;
    int64_t changeCount() const override;
    AccessBehavior accessBehavior() const override { return AccessBehavior::AlwaysAllow; }
    std::optional<QList<QStringList>> itemTypes() override;
    std::optional<QByteArray> data(int itemIndex, const QString& type) override;
    int64_t clearContents() override;
    std::optional<int64_t> writeItems(const QList<PasteboardItem>& items) override;
    // A window of the process asked our selection owner for data of that write.
    bool wasReadBy(int32_t pid, int64_t changeCount) override;
    // Through the clipboard manager's SAVE_TARGETS conversion, while the program's own selection
    // owner serves the clipboard (Qt hands over what it serves itself when it quits).
    bool handToClipboardManager(double seconds) override;
    // PRIMARY, read and written as the clipboard is (null for PRIMARY itself).
    Pasteboard* selectionBoard() override;
    // Another owner's content is read whole within the byte limit and one time limit: a picture
    // offered in many formats once, in the best of them (the others are made from it again when
    // it is written back), a format the owner refuses as one it does not offer.
    std::optional<QList<PasteboardItem>> readAllItems(std::optional<qsizetype> byteLimit = std::nullopt) override;
    // On a thread and a connection of its own.
    void readAllItemsInBackground(std::optional<qsizetype> byteLimit, ItemsHandler done) override;
    // The type under which a captured item lists the picture formats to make from its picture
    // (the picture's own target first, one per line).
    static QString madeFromPictureType();
    // The longest a whole capture of another owner's content may take.
    static constexpr double captureTimeLimit = 5.0;

    // The pasteboard type of a MIME type (nothing for the selection protocol's
    // own targets), and back. Types without a MIME name travel under their own name.
    static std::optional<QString> typeForMime(const QString& mime);
    static QString mimeForType(const QString& type);
    // Whether changes are counted from XFixes (false: from Qt's signal only).
    bool watchesSelectionOwner() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace pictokey
