#include "Platform/Sim/SimPasteboard.h"

#include "Foundation/MainQueue.h"
#include "Platform/Sim/SimDesktop.h"

namespace pictokey {

SimPasteboard::SimPasteboard(SimDesktop& desktop, SimPasteboard* selection, QString name)
    : desktop_(desktop), selection_(selection), name_(std::move(name))
{ }

std::optional<QList<QStringList>> SimPasteboard::itemTypes()
{
    if (noItemList_ || access_ == AccessBehavior::AlwaysDeny)
        return std::nullopt;
    QList<QStringList> result;
    for (const auto& item : items_)
        result.append(item.types());
    return result;
}

std::optional<QByteArray> SimPasteboard::data(int itemIndex, const QString& type)
{
    if (access_ == AccessBehavior::AlwaysDeny)
        return std::nullopt;
    std::optional<QByteArray> result;
    if (itemIndex >= 0 && itemIndex < items_.size() && !failing_.contains(type))
        result = items_[itemIndex].data(type);
    ++reads_;
    if (foreignAfterReads_ >= 0 && --foreignAfterReads_ == 0) {
        foreignAfterReads_ = -1;
        replace(foreignItems_, {});
    }
    return result;
}

int64_t SimPasteboard::clearContents()
{
    ++writes_;
    replace({}, {});
    programWrite_ = changeCount_;
    return changeCount_;
}

std::optional<int64_t> SimPasteboard::writeItems(const QList<PasteboardItem>& items)
{
    ++writes_;
    if (writesFail_) {
        replace({}, {});
        return std::nullopt;
    }
    replace(items, {});
    programWrite_ = changeCount_;
    return changeCount_;
}

void SimPasteboard::readAllItemsInBackground(std::optional<qsizetype> byteLimit, ItemsHandler done)
{
    ++backgroundReads_;
    auto items = readAllItems(byteLimit);
    if (!backgroundDelay_)
        return done(std::move(items));
    const int64_t count = changeCount_;
    desktop_.queue().postAfter(*backgroundDelay_, [this, count, items = std::move(items), done = std::move(done)] {
        done(changeCount_ == count ? items : std::nullopt);
    });
}

bool SimPasteboard::wasReadBy(int32_t pid, int64_t changeCount)
{
    return changeCount == changeCount_ && changeCount == programWrite_ && readers_.contains(pid);
}

std::optional<QString> SimPasteboard::pasteAsApplication(int32_t pid)
{
    if (changeCount_ == programWrite_)
        readers_.insert(pid);
    return contentString();
}

void SimPasteboard::writeForeign(const QList<PasteboardItem>& items, const QSet<QString>& failingPromises)
{
    replace(items, failingPromises);
}

void SimPasteboard::writeForeignString(const QString& text)
{
    replace({PasteboardItem{{PasteboardType::String, text.toUtf8()}}}, {});
}

void SimPasteboard::scheduleForeignWrite(int afterReads, const QList<PasteboardItem>& items)
{
    foreignAfterReads_ = std::max(1, afterReads);
    foreignItems_ = items;
}

void SimPasteboard::writeAsApplication(const QString& text)
{
    replace({PasteboardItem{{PasteboardType::String, text.toUtf8()}}}, {});
}

std::optional<QString> SimPasteboard::contentString() const
{
    if (failing_.contains(PasteboardType::String))
        return std::nullopt;
    for (const auto& item : items_) {
        if (auto bytes = item.data(PasteboardType::String))
            return QString::fromUtf8(*bytes);
    }
    return std::nullopt;
}

void SimPasteboard::replace(const QList<PasteboardItem>& items, const QSet<QString>& failing)
{
    items_ = items;
    failing_ = failing;
    ++changeCount_;
    readers_.clear();
}

} // namespace pictokey
