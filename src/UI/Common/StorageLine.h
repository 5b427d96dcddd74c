#pragma once
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace pictokey {

// The lasting line a window shows while the user's changes cannot be stored: a warning mark and
// the text, selectable (it names a file); hidden without a text.
class StorageLine : public QWidget {
    Q_OBJECT
public:
    explicit StorageLine(const QString& objectName, QWidget* parent = nullptr);
    void setLine(const std::optional<QString>& line);
    QLabel* label() const { return text_; }

private:
    QLabel* text_;
};

} // namespace pictokey
