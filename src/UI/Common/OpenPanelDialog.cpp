#include "UI/Common/OpenPanelDialog.h"

#include <QDir>
#include <QFileDialog>

namespace pictokey {

QStringList openPanelNameFilters(const QList<OpenPanelRequest::Kind>& kinds)
{
    QStringList patterns;
    for (const auto kind : kinds) {
        switch (kind) {
        case OpenPanelRequest::Kind::GIF: patterns << QStringLiteral("*.gif") << QStringLiteral("*.GIF"); break;
        case OpenPanelRequest::Kind::Application:
            // Installed applications are desktop entries; a program file may be chosen too.
            patterns << QStringLiteral("*.desktop") << QStringLiteral("*");
            break;
        }
    }
    if (patterns.isEmpty())
        return {};
    patterns.removeDuplicates();
    return {patterns.join(u' ')};
}

std::optional<QStringList> runOpenPanelDialog(const OpenPanelRequest& request)
{
    QFileDialog dialog;
    dialog.setWindowTitle(request.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (request.canChooseDirectories && !request.allowsMultipleSelection) {
        dialog.setFileMode(QFileDialog::Directory);
    } else {
        dialog.setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!request.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, request.prompt);
    const QStringList filters = openPanelNameFilters(request.allowedKinds);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    dialog.setDirectory(request.directory.value_or(QDir::homePath()));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace pictokey
