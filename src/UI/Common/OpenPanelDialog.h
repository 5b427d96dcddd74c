#pragma once
#include "Platform/OpenPanel.h"
#include "Platform/SavePanel.h"

namespace pictokey {

// The desktop's modal open dialog for an open-panel request; the real backend's
// open panel runs this (the platform layer itself has no widgets).
std::optional<QStringList> runOpenPanelDialog(const OpenPanelRequest& request);

// The dialog's name filters for the allowed kinds ("GIF images (*.gif)", ...); empty allows any file.
QStringList openPanelNameFilters(const QList<OpenPanelRequest::Kind>& kinds);

// The desktop's save dialog, free-standing (not modal): the real backend's save panel runs this.
void runSavePanelDialog(const SavePanelRequest& request, SavePanel::Completion completion);

} // namespace pictokey
