#pragma once
// Where diagnostics archives are staged, and their removal: a staging folder is held by the process that made it
// (a lock that ends with the process), so a later start removes what an earlier run left and never what a running
// copy still uses.
#include <QString>

namespace pictokey::FeedbackArchiveStaging {

// "Pictokey-Feedback-Stage-": the start of every staging folder's name.
QString namePrefix();

// $XDG_RUNTIME_DIR when it is a private folder of this user's (cleared at logout), else the temporary folder.
QString folder();

// Marks `stage` as used by this process until it is removed or the process ends. False when it cannot be opened.
bool hold(const QString& stage);
// Removes `stage` and everything in it, and lets it go. False when something could not be removed.
bool remove(const QString& stage);
// Removes the staging folders of this user in `folder` that no running process holds; returns how many.
int sweep(const QString& folder);

} // namespace pictokey::FeedbackArchiveStaging
