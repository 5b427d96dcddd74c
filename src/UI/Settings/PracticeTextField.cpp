#include "UI/Settings/PracticeTextField.h"

#include "Foundation/MainQueue.h"
#include "UI/Common/Style.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>

namespace pictokey {

PracticeTextField::PracticeTextField(MainQueue& queue, QWidget* parent) : QLineEdit(parent), queue_(queue)
{
    setFont(Style::systemFont(15));
    setFixedHeight(30);
    setObjectName(QStringLiteral("settings.practiceField"));
    connect(this, &QLineEdit::textEdited, this, [this] { report(); });
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { report(); });
}

void PracticeTextField::report()
{
    // The composing text is part of what the user sees at the caret, so it is reported with the field's text.
    QString shown = text();
    const int caret = cursorPosition();
    shown.insert(caret, preedit_);
    onEdit(shown, caret + int(preedit_.size()));
}

void PracticeTextField::update(const QString& wanted, int caret, int focusRequest)
{
    if (!isComposing() && text() != wanted) {
        const QSignalBlocker blocker(this);
        setText(wanted);
        setCursorPosition(caret);
    }
    wantedCaret_ = caret;
    if (focusRequest != focusRequest_) {
        focusRequest_ = focusRequest;
        QPointer<PracticeTextField> self(this);
        queue_.post([self] {
            if (!self)
                return;
            self->setFocus(Qt::OtherFocusReason);
            if (!self->isComposing()) {
                const QSignalBlocker blocker(self.data());
                self->setCursorPosition(self->wantedCaret_);
            }
        });
    }
}

void PracticeTextField::keyPressEvent(QKeyEvent* event)
{
    if (!isComposing()) {
        std::optional<Command> command;
        switch (event->key()) {
        case Qt::Key_Up: command = Command::Up; break;
        case Qt::Key_Down: command = Command::Down; break;
        case Qt::Key_Return:
        case Qt::Key_Enter: command = Command::Enter; break;
        case Qt::Key_Escape: command = Command::Escape; break;
        default: break;
        }
        const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (command && modifiers == Qt::NoModifier && onCommand(*command)) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void PracticeTextField::inputMethodEvent(QInputMethodEvent* event)
{
    const QString before = text();
    preedit_ = event->preeditString();
    QLineEdit::inputMethodEvent(event);
    // A commit changes the text without textEdited on some paths; a preedit change changes only the preedit.
    if (text() == before)
        report();
}

bool PracticeTextField::event(QEvent* event)
{
    // Keys the field would otherwise take as shortcuts (Escape in a dialog, Return as default button) still
    // reach keyPressEvent first; while composing they go to the input method untouched.
    if (event->type() == QEvent::ShortcutOverride && !isComposing()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

} // namespace pictokey
