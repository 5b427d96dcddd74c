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
        case OpenPanelRequest::Kind::CrashReport: patterns << QStringLiteral("*.ips") << QStringLiteral("*.IPS"); break;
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
    if (!request.message.isEmpty())
        dialog.setToolTip(request.message);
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

void runSavePanelDialog(const SavePanelRequest& request, SavePanel::Completion completion)
{
    auto* dialog = new QFileDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(request.title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const auto kind : request.allowedKinds) {
        switch (kind) {
        case SavePanelRequest::Kind::Zip:
            filters << QStringLiteral("*.zip");
            dialog->setDefaultSuffix(QStringLiteral("zip"));
            break;
        }
    }
    if (!filters.isEmpty())
        dialog->setNameFilters({filters.join(u' ')});
    dialog->setDirectory(request.directory.value_or(QDir::homePath()));
    if (!request.suggestedName.isEmpty())
        dialog->selectFile(request.suggestedName);
    // Free-standing: the window behind stays usable; the answer comes once, when the dialog ends.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion, answered](int result) {
        if (*answered)
            return;
        *answered = true;
        const QStringList chosen = dialog->selectedFiles();
        if (completion)
            completion(result == QDialog::Accepted && !chosen.isEmpty() ? std::optional<QString>(chosen.first())
                                                                        : std::nullopt);
    });
    dialog->open();
}

} // namespace pictokey
