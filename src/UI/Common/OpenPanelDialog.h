#pragma once
#include "Platform/OpenPanel.h"

namespace pictokey {

// The desktop's modal open dialog for an open-panel request; the real backend's
// open panel runs this (the platform layer itself has no widgets).
std::optional<QStringList> runOpenPanelDialog(const OpenPanelRequest& request);

// The dialog's name filters for the allowed kinds ("GIF images (*.gif)", ...); empty allows any file.
QStringList openPanelNameFilters(const QList<OpenPanelRequest::Kind>& kinds);

} // namespace pictokey
