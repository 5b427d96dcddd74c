#include "UI/Common/DeletionAlert.h"

#include "Data/L10n.h"
#include "UI/Common/Style.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace pictokey {

DeletionAlert DeletionAlert::make(QWidget* parent, const QString& question, const QString& message)
{
    DeletionAlert alert;
    alert.box = new QMessageBox(QMessageBox::Warning, question, question, QMessageBox::NoButton, parent);
    alert.box->setInformativeText(message);
    alert.box->setWindowModality(Qt::WindowModal);
    alert.box->setAttribute(Qt::WA_DeleteOnClose);
    alert.cancel = alert.box->addButton(L10n::tr(u"取消"_s), QMessageBox::RejectRole);
    alert.remove = alert.box->addButton(L10n::tr(u"刪除"_s), QMessageBox::DestructiveRole);
    Style::markDestructive(alert.remove);
    alert.box->setDefaultButton(alert.cancel);
    alert.box->setEscapeButton(alert.cancel);
    // The box sizes itself to its labels: without a width of their own they wrap at a few words.
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        if (auto* label = alert.box->findChild<QLabel*>(QString::fromLatin1(name)))
            label->setMinimumWidth(messageWidth);
    }
    return alert;
}

} // namespace pictokey
