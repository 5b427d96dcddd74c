// A small Qt editor the desktop tests drive: a line edit, a text area and a
// password field. Commands arrive on standard input, one per line; texts travel
// as hex-encoded UTF-8 and positions in UTF-16 units.
//   focus NAME | set NAME HEX CARET | select NAME START END | get NAME | where NAME POS | quit
// Answers: "ready PID" once shown, "ok", "text HEX SELSTART SELEND CARET",
// "where X Y W H CX" (a single-line field's frame and the left edge of the
// character at POS, in pixels of the root window), "error ...".
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

void reply(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Editor {
    QWidget window;
    QLineEdit* line = nullptr;
    QTextEdit* area = nullptr;
    QLineEdit* password = nullptr;

    QWidget* widget(const QByteArray& name)
    {
        if (name == "line")
            return line;
        if (name == "area")
            return area;
        if (name == "password")
            return password;
        return nullptr;
    }

    void handle(const QByteArray& input)
    {
        const QList<QByteArray> parts = input.trimmed().split(' ');
        if (parts.isEmpty() || parts[0].isEmpty())
            return;
        const QByteArray& command = parts[0];
        if (command == "quit") {
            QCoreApplication::quit();
            return;
        }
        QWidget* target = parts.size() > 1 ? widget(parts[1]) : nullptr;
        if (!target) {
            reply("error unknown field");
            return;
        }
        auto* lineEdit = qobject_cast<QLineEdit*>(target);
        if (command == "focus") {
            window.raise();
            window.activateWindow();
            target->setFocus(Qt::OtherFocusReason);
            reply("ok");
        } else if (command == "set" && parts.size() >= 3) {
            const QString text = QString::fromUtf8(QByteArray::fromHex(parts[2] == "-" ? QByteArray() : parts[2]));
            const int caret = parts.size() > 3 ? parts[3].toInt() : int(text.size());
            if (lineEdit) {
                lineEdit->setText(text);
                lineEdit->setCursorPosition(caret);
            } else {
                area->setPlainText(text);
                QTextCursor cursor = area->textCursor();
                cursor.setPosition(caret);
                area->setTextCursor(cursor);
            }
            reply("ok");
        } else if (command == "select" && parts.size() >= 4) {
            const int start = parts[2].toInt();
            const int end = parts[3].toInt();
            if (lineEdit) {
                lineEdit->setSelection(start, end - start);
            } else {
                QTextCursor cursor = area->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(end, QTextCursor::KeepAnchor);
                area->setTextCursor(cursor);
            }
            reply("ok");
        } else if (command == "get") {
            QString text;
            int selStart = 0, selEnd = 0, caret = 0;
            if (lineEdit) {
                text = lineEdit->text();
                caret = lineEdit->cursorPosition();
                if (lineEdit->hasSelectedText()) {
                    selStart = lineEdit->selectionStart();
                    selEnd = selStart + int(lineEdit->selectedText().size());
                } else {
                    selStart = selEnd = caret;
                }
            } else {
                text = area->toPlainText();
                const QTextCursor cursor = area->textCursor();
                caret = cursor.position();
                selStart = cursor.selectionStart();
                selEnd = cursor.selectionEnd();
            }
            QByteArray hex = text.toUtf8().toHex();
            if (hex.isEmpty())
                hex = "-";
            reply("text " + hex + ' ' + QByteArray::number(selStart) + ' ' + QByteArray::number(selEnd) + ' '
                  + QByteArray::number(caret));
        } else if (command == "where" && parts.size() >= 3 && lineEdit) {
            // The editor's own layout places the character: move the cursor there, ask, move it back.
            const bool selected = lineEdit->hasSelectedText();
            const int selectionStart = lineEdit->selectionStart();
            const int selectionLength = int(lineEdit->selectedText().size());
            const int caret = lineEdit->cursorPosition();
            lineEdit->setCursorPosition(parts[2].toInt());
            const QRect cursor = lineEdit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            if (selected)
                lineEdit->setSelection(selectionStart, selectionLength);
            else
                lineEdit->setCursorPosition(caret);
            const QPoint origin = lineEdit->mapToGlobal(QPoint(0, 0));
            const QPoint character = lineEdit->mapToGlobal(cursor.topLeft());
            reply("where " + QByteArray::number(origin.x()) + ' ' + QByteArray::number(origin.y()) + ' '
                  + QByteArray::number(lineEdit->width()) + ' ' + QByteArray::number(lineEdit->height()) + ' '
                  + QByteArray::number(character.x()));
        } else {
            reply("error unknown command");
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pictokey-qt-editor"));
    Editor editor;
    editor.window.setWindowTitle(QStringLiteral("Qt editor"));
    auto* layout = new QVBoxLayout(&editor.window);
    editor.line = new QLineEdit;
    editor.line->setObjectName(QStringLiteral("line"));
    editor.line->setAccessibleName(QStringLiteral("line"));
    editor.area = new QTextEdit;
    editor.area->setObjectName(QStringLiteral("area"));
    editor.area->setAccessibleName(QStringLiteral("area"));
    editor.area->setAcceptRichText(false);
    editor.password = new QLineEdit;
    editor.password->setObjectName(QStringLiteral("password"));
    editor.password->setAccessibleName(QStringLiteral("password"));
    editor.password->setEchoMode(QLineEdit::Password);
    layout->addWidget(editor.line);
    layout->addWidget(editor.area);
    layout->addWidget(editor.password);
    editor.window.resize(420, 300);
    editor.window.move(40, 40);
    editor.window.show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&]() {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit(); // the driver went away
            return;
        }
        pending.append(buffer, n);
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(newline);
            pending.remove(0, newline + 1);
            editor.handle(command);
        }
    });
    // Announce once the window is mapped and the accessibility bridge had a turn.
    QTimer::singleShot(200, [&]() { reply("ready " + QByteArray::number(QCoreApplication::applicationPid())); });
    return app.exec();
}
