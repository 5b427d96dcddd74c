#pragma once
#include "Platform/Pasteboard.h"

#include <QSet>

namespace pictokey {

class SimDesktop;

// The simulated general pasteboard. Other applications write to it through
// the test; some of their data can be promised and fail to be produced.
class SimPasteboard final : public Pasteboard {
public:
    // selection: the one that follows what is selected (null for that one itself).
    explicit SimPasteboard(SimDesktop& desktop, SimPasteboard* selection = nullptr,
                           QString name = QStringLiteral("Apple CFPasteboard general"));

    QString name() const override { return name_; }
    int64_t changeCount() const override { return changeCount_; }
    AccessBehavior accessBehavior() const override { return access_; }
    std::optional<QList<QStringList>> itemTypes() override;
    std::optional<QByteArray> data(int itemIndex, const QString& type) override;
    int64_t clearContents() override;
    std::optional<int64_t> writeItems(const QList<PasteboardItem>& items) override;
    // A paste of an application reads the program's write.
    bool wasReadBy(int32_t pid, int64_t changeCount) override;
    Pasteboard* selectionBoard() override { return selection_; }
    // Read at once; answered after the delay set below, on the main queue.
    void readAllItemsInBackground(std::optional<qsizetype> byteLimit, ItemsHandler done) override;
    // Another application takes that long to hand its content over in the background (nothing: at once).
    void setBackgroundReadDelay(std::optional<double> seconds) { backgroundDelay_ = seconds; }
    int backgroundReadCount() const { return backgroundReads_; }

    // Another application writes (its copy): the items, of which the listed
    // types are only promised and cannot be produced when read.
    void writeForeign(const QList<PasteboardItem>& items, const QSet<QString>& failingPromises = {});
    void writeForeignString(const QString& text);
    // After that many more data reads, another application writes these items
    // (a write that lands between two reads of the program).
    void scheduleForeignWrite(int afterReads, const QList<PasteboardItem>& items);
    // Writes of the program fail (the pasteboard is left cleared, as a real failed write).
    void setWritesFail(bool fail) { writesFail_ = fail; }
    void setAccessBehavior(AccessBehavior behavior) { access_ = behavior; }
    // No item list at all.
    void setItemListUnavailable(bool unavailable) { noItemList_ = unavailable; }

    // Inspection, without counting as reads.
    QList<PasteboardItem> contents() const { return items_; }
    std::optional<QString> contentString() const;
    int readCount() const { return reads_; }
    int writeCount() const { return writes_; } // writes by the program (clear included)

    // An application's own copy (Command-C in a field).
    void writeAsApplication(const QString& text);
    // An application's paste: the text it gets, read by that process.
    std::optional<QString> pasteAsApplication(int32_t pid);

private:
    void replace(const QList<PasteboardItem>& items, const QSet<QString>& failing);

    SimDesktop& desktop_;
    SimPasteboard* selection_ = nullptr;
    QString name_;
    QList<PasteboardItem> items_;
    QSet<QString> failing_; // promised types (in every item) that cannot be produced
    int64_t changeCount_ = 1;
    AccessBehavior access_ = AccessBehavior::Default;
    bool writesFail_ = false;
    bool noItemList_ = false;
    int reads_ = 0;
    int writes_ = 0;
    int foreignAfterReads_ = -1;
    std::optional<double> backgroundDelay_;
    int backgroundReads_ = 0;
    int64_t programWrite_ = -1; // the change count the program's last write left
    QSet<int32_t> readers_;     // processes that pasted the program's last write
    QList<PasteboardItem> foreignItems_;
};

} // namespace pictokey
