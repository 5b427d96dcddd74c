#include "Platform/Pasteboard.h"

namespace pictokey {

PasteboardItem::PasteboardItem(std::initializer_list<std::pair<QString, QByteArray>> entries)
{
    for (const auto& [type, bytes] : entries)
        setData(type, bytes);
}

QStringList PasteboardItem::types() const
{
    QStringList result;
    result.reserve(entries_.size());
    for (const auto& entry : entries_)
        result.append(entry.first);
    return result;
}

bool PasteboardItem::hasType(const QString& type) const
{
    for (const auto& entry : entries_) {
        if (entry.first == type)
            return true;
    }
    return false;
}

std::optional<QByteArray> PasteboardItem::data(const QString& type) const
{
    for (const auto& entry : entries_) {
        if (entry.first == type)
            return entry.second;
    }
    return std::nullopt;
}

void PasteboardItem::setData(const QString& type, const QByteArray& bytes)
{
    for (auto& entry : entries_) {
        if (entry.first == type) {
            entry.second = bytes;
            return;
        }
    }
    entries_.append({type, bytes});
}

qsizetype PasteboardItem::byteCount() const
{
    qsizetype total = 0;
    for (const auto& entry : entries_)
        total += entry.second.size();
    return total;
}

std::optional<QList<PasteboardItem>> Pasteboard::readAllItems(std::optional<qsizetype> byteLimit)
{
    auto types = itemTypes();
    if (!types)
        return std::nullopt;
    QList<PasteboardItem> items;
    items.reserve(types->size());
    qsizetype total = 0;
    for (int i = 0; i < types->size(); ++i) {
        PasteboardItem item;
        for (const auto& type : types->at(i)) {
            auto bytes = data(i, type);
            if (!bytes)
                return std::nullopt;
            total += bytes->size();
            if (byteLimit && total > *byteLimit)
                return std::nullopt;
            item.setData(type, *bytes);
        }
        items.append(item);
    }
    return items;
}

std::optional<QString> Pasteboard::string()
{
    auto types = itemTypes();
    if (!types)
        return std::nullopt;
    for (int i = 0; i < types->size(); ++i) {
        if (!types->at(i).contains(PasteboardType::String))
            continue;
        if (auto bytes = data(i, PasteboardType::String))
            return QString::fromUtf8(*bytes);
    }
    return std::nullopt;
}

std::optional<int64_t> Pasteboard::setString(const QString& text)
{
    return writeItems({PasteboardItem{{PasteboardType::String, text.toUtf8()}}});
}

} // namespace pictokey
