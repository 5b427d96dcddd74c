#pragma once
#include <QLineEdit>
#include <functional>

namespace pictokey {

class MainQueue;

// The practice card's one-line field. It reports every edit and caret move with the caret in UTF-16
// units, after the event, and turns Up, Down, Return/Enter and Escape into commands for the card,
// consumed only when the card handles them. While an input method composes (preedit text is not
// empty) those keys belong to the input method and the card never overwrites the field.
class PracticeTextField final : public QLineEdit {
    Q_OBJECT
public:
    enum class Command { Up, Down, Enter, Escape };

    explicit PracticeTextField(MainQueue& queue, QWidget* parent = nullptr);

    std::function<void(const QString& text, int caret)> onEdit = [](const QString&, int) {};
    std::function<bool(Command command)> onCommand = [](Command) { return false; };

    // What the card wants shown: ignored while composing; otherwise the text and caret are set when the text
    // differs. A new focus request takes focus on the next turn of the main queue and puts the caret there.
    void update(const QString& text, int caret, int focusRequest);
    // The focus counter the field last acted on; a new field starts at the card's.
    void setFocusRequest(int request) { focusRequest_ = request; }

    const QString& preeditText() const { return preedit_; }
    bool isComposing() const { return !preedit_.isEmpty(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool event(QEvent* event) override;

private:
    void report();

    MainQueue& queue_;
    QString preedit_;
    int focusRequest_ = 0;
    int wantedCaret_ = 0;
};

} // namespace pictokey
