#include "App/Shell/SystemSettingsDock.h"

namespace pictokey::SystemSettingsDock {

namespace {

bool isLayerZero(const QVariant& layer)
{
    switch (layer.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return layer.toLongLong() == 0;
    default: return false; // missing, fractional, text
    }
}

} // namespace

std::optional<Rect> windowFrame(const QList<int32_t>& pids, const QList<WindowRecord>& windows,
                                double firstScreenHeight)
{
    if (pids.isEmpty())
        return std::nullopt;
    for (const WindowRecord& window : windows) {
        if (!pids.contains(window.ownerPID) || !isLayerZero(window.layer))
            continue;
        if (window.alpha && !(*window.alpha > 0))
            continue;
        if (!window.bounds || !window.bounds->isFinite())
            continue;
        const Rect bounds = window.bounds->standardized();
        if (bounds.width() < minimumEdge || bounds.height() < minimumEdge)
            continue;
        return Rect(bounds.x(), firstScreenHeight - bounds.maxY(), bounds.width(), bounds.height());
    }
    return std::nullopt;
}

} // namespace pictokey::SystemSettingsDock
