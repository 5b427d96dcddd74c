#pragma once
#include <QString>

class QMessageBox;
class QPushButton;
class QWidget;

namespace pictokey {

// The question asked before something is deleted: window-modal over `parent`, the question and
// what goes, "取消" as the default and Escape button, and "刪除" marked destructive. It is wide
// enough for its message to keep to a line or two, and it deletes itself when closed.
struct DeletionAlert {
    QMessageBox* box = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* remove = nullptr;

    // How wide the message may run before it wraps.
    static constexpr int messageWidth = 440;

    static DeletionAlert make(QWidget* parent, const QString& question, const QString& message);
};

} // namespace pictokey
