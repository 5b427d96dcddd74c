// A small Qt editor the desktop tests drive: a line edit, a text area, a
// password field, a "stubborn" line edit whose accessible editing calls
// report success and change nothing (as some applications' do), and a
// "canvas" that draws and edits its own text and shows accessibility none of
// it (as games and drawing programs do). Built against
// Qt 6 and, where Debian has it, Qt 5. Commands arrive on standard input, one per line; texts travel
// as hex-encoded UTF-8 and positions in UTF-16 units.
//   focus NAME | set NAME HEX CARET | select NAME START END | get NAME | where NAME POS | watch NAME |
//   stall NAME MS | type-return NAME HEX MS | clip-text HEX | clip-mixed W H HEX | clip-picture W H | clip-read | quit
// Answers: "ready PID" once shown, "ok", "text HEX SELSTART SELEND CARET",
// "where X Y W H CX" (a single-line field's frame and the left edge of the
// character at POS, in pixels of the root window), "error ...". After "watch",
// every change of that field's text is also reported at once, unasked, as
// "changed HEX NS" with the steady clock's nanoseconds at the change (the
// moment a benchmark needs, free of any polling). After "stall", the next change
// of that field is followed by MS milliseconds in which the editor answers
// nothing (a busy application that has already applied an edit).
// "clip-text" copies a text, "clip-mixed" a text with a W x H picture as PNG bytes, "clip-picture"
// copies the picture as the toolkit copies an image; "clip-read" answers
// "clip TEXTHEX PNGSIZE PNGSHA256" from what the editor reads off the clipboard.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCryptographicHash>
#include <QImage>
#include <QMimeData>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <QTimer>
#include "TypeKeys.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

#ifndef PICTOKEY_EDITOR_NAME
#define PICTOKEY_EDITOR_NAME "pictokey-qt-editor"
#endif

namespace {

// Reads like a line edit; its edits are accepted and ignored.
class StubbornAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit StubbornAccessible(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) { }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Description)
            return QStringLiteral("ignores accessible edits");
        return type == QAccessible::Value ? edit()->text() : QAccessibleWidget::text(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.focusable = true;
        return s;
    }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index == 0 && edit()->hasSelectedText()) {
            *start = edit()->selectionStart();
            *end = *start + int(edit()->selectedText().size());
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { edit()->setSelection(start, end - start); }
    void removeSelection(int) override { edit()->deselect(); }
    void setSelection(int, int start, int end) override { edit()->setSelection(start, end - start); }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override { return edit()->text().mid(start, end - start); }
    int characterCount() const override { return int(edit()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

    void deleteText(int, int) override { }
    void insertText(int, const QString&) override { }
    void replaceText(int, int, const QString&) override { }

private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(object()); }
};

QAccessibleInterface* stubbornFactory(const QString&, QObject* object)
{
    auto* edit = qobject_cast<QLineEdit*>(object);
    if (edit && edit->objectName() == QLatin1String("stubborn"))
        return new StubbornAccessible(edit);
    return nullptr;
}

// A focusable field that keeps, draws and edits its own text: Shift+Left and Shift+Right
// select, Control+A/C/X/V work through the clipboard, and accessibility sees a plain widget.
class Canvas : public QWidget {
public:
    Canvas()
    {
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(36);
        setAutoFillBackground(true);
    }

    QString text;
    int caret = 0;
    int anchor = 0;
    std::function<void(const QString&)> changed; // set by "watch": every edit by a key

    int selectionStart() const { return std::min(caret, anchor); }
    int selectionEnd() const { return std::max(caret, anchor); }
    void set(const QString& value, int position)
    {
        text = value;
        caret = anchor = std::clamp(position, 0, int(text.size()));
        update();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool control = event->modifiers() & Qt::ControlModifier;
        const bool shift = event->modifiers() & Qt::ShiftModifier;
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (control && event->key() == Qt::Key_A) {
            anchor = 0;
            caret = int(text.size());
        } else if (control && (event->key() == Qt::Key_C || event->key() == Qt::Key_X)) {
            if (caret != anchor)
                clipboard->setText(text.mid(selectionStart(), selectionEnd() - selectionStart()));
            if (event->key() == Qt::Key_X)
                replaceSelection(QString());
        } else if (control && event->key() == Qt::Key_V) {
            replaceSelection(clipboard->text());
        } else if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
            const int step = event->key() == Qt::Key_Left ? -1 : 1;
            if (!shift && caret != anchor)
                caret = step < 0 ? selectionStart() : selectionEnd();
            else
                caret = std::clamp(caret + step * unitsAt(step), 0, int(text.size()));
            if (!shift)
                anchor = caret;
        } else if (event->key() == Qt::Key_Backspace) {
            if (caret == anchor)
                anchor = std::max(0, caret - unitsAt(-1));
            replaceSelection(QString());
        } else if (!control && !event->text().isEmpty() && QChar::isPrint(event->text().toUcs4().first())) {
            // By scalar: an emoji's first unit is a surrogate, which alone prints nothing.
            replaceSelection(event->text());
        } else {
            QWidget::keyPressEvent(event);
            return;
        }
        update();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), hasFocus() ? QColor(255, 255, 240) : QColor(240, 240, 240));
        painter.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    }

private:
    // One character: a surrogate pair moves as one.
    int unitsAt(int step) const
    {
        const int i = step < 0 ? caret - 1 : caret;
        if (i < 0 || i >= int(text.size()))
            return 1;
        return text.at(i).isSurrogate() ? 2 : 1;
    }
    void replaceSelection(const QString& value)
    {
        const int start = selectionStart();
        const QString before = text;
        text.replace(start, selectionEnd() - start, value);
        caret = anchor = start + int(value.size());
        if (changed && text != before)
            changed(text);
    }
};

void reply(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A watched field's text changed: its text, stamped with the steady clock.
void reportChange(const QString& text)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    QByteArray hex = text.toUtf8().toHex();
    if (hex.isEmpty())
        hex = "-";
    reply("changed " + hex + ' '
          + QByteArray::number(qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count())));
}

// The same picture in every editor: a pattern of its size.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb((x * 7) & 0xff, (y * 13) & 0xff, ((x ^ y) * 3) & 0xff);
    }
    return image;
}

// Clipboard commands: true when the command was one of them.
bool handleClipboard(const QList<QByteArray>& parts)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QByteArray& command = parts[0];
    if (command == "clip-text" && parts.size() >= 2) {
        clipboard->setText(QString::fromUtf8(QByteArray::fromHex(parts[1] == "-" ? QByteArray() : parts[1])));
        reply("ok");
        return true;
    }
    if ((command == "clip-mixed" && parts.size() >= 4) || (command == "clip-picture" && parts.size() >= 3)) {
        const QImage image = picture(parts[1].toInt(), parts[2].toInt());
        if (command == "clip-picture") {
            clipboard->setImage(image);
        } else {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            auto* mime = new QMimeData;
            mime->setText(QString::fromUtf8(QByteArray::fromHex(parts[3] == "-" ? QByteArray() : parts[3])));
            mime->setData(QStringLiteral("image/png"), png);
            clipboard->setMimeData(mime);
        }
        reply("ok");
        return true;
    }
    if (command == "clip-read") {
        const QMimeData* mime = clipboard->mimeData();
        const QString text = mime ? mime->text() : QString();
        const QByteArray png = mime ? mime->data(QStringLiteral("image/png")) : QByteArray();
        QByteArray hex = text.toUtf8().toHex();
        if (hex.isEmpty())
            hex = "-";
        reply("clip " + hex + ' ' + QByteArray::number(png.size()) + ' '
              + QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
        return true;
    }
    return false;
}

struct Editor {
    QWidget window;
    QLineEdit* line = nullptr;
    QTextEdit* area = nullptr;
    QLineEdit* password = nullptr;
    QLineEdit* stubborn = nullptr;
    Canvas* canvas = nullptr;

    QWidget* widget(const QByteArray& name)
    {
        if (name == "canvas")
            return canvas;
        if (name == "line")
            return line;
        if (name == "area")
            return area;
        if (name == "password")
            return password;
        if (name == "stubborn")
            return stubborn;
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
        if (handleClipboard(parts))
            return;
        QWidget* target = parts.size() > 1 ? widget(parts[1]) : nullptr;
        if (!target) {
            reply("error unknown field");
            return;
        }
        auto* lineEdit = qobject_cast<QLineEdit*>(target);
        if (target == canvas && (command == "set" || command == "get" || command == "select" || command == "watch")) {
            handleCanvas(parts);
            return;
        }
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
        } else if (command == "watch") {
            const auto report = reportChange;
            if (lineEdit)
                QObject::connect(lineEdit, &QLineEdit::textChanged, lineEdit, report);
            else
                QObject::connect(area, &QTextEdit::textChanged, area, [this, report] { report(area->toPlainText()); });
            reply("ok");
        } else if (command == "type-on-selection" && parts.size() >= 3) {
            // The next time some text is selected, the text is typed at once, before anything else runs here.
            const std::string text = QByteArray::fromHex(parts[2]).toStdString();
            auto connection = std::make_shared<QMetaObject::Connection>();
            auto typeIfSelected = [this, lineEdit, connection, text] {
                const bool selected = lineEdit ? lineEdit->hasSelectedText() : area->textCursor().hasSelection();
                if (!selected)
                    return;
                QObject::disconnect(*connection);
                pictokey::targets::typeThroughServer(text);
                pictokey::targets::reportTypedOnSelection();
            };
            if (lineEdit)
                *connection = QObject::connect(lineEdit, &QLineEdit::selectionChanged, lineEdit, typeIfSelected);
            else
                *connection = QObject::connect(area, &QTextEdit::selectionChanged, area, typeIfSelected);
            reply("ok");
        } else if (command == "type-return" && parts.size() >= 4) {
            // The text, then Return MS milliseconds after its last key, typed while the editor runs on.
            pictokey::targets::typeThenReturnSoon(QByteArray::fromHex(parts[2]).toStdString(), parts[3].toInt());
            reply("ok");
        } else if (command == "stall" && parts.size() >= 3 && lineEdit) {
            const int ms = parts[2].toInt();
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection = QObject::connect(lineEdit, &QLineEdit::textChanged, lineEdit, [connection, ms] {
                QObject::disconnect(*connection);
                // After the edit's own answer has gone out.
                QTimer::singleShot(0, [ms] { ::usleep(useconds_t(ms) * 1000); });
            });
            reply("ok");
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

    void handleCanvas(const QList<QByteArray>& parts)
    {
        if (parts[0] == "set" && parts.size() >= 3) {
            const QString text = QString::fromUtf8(QByteArray::fromHex(parts[2] == "-" ? QByteArray() : parts[2]));
            canvas->set(text, parts.size() > 3 ? parts[3].toInt() : int(text.size()));
        } else if (parts[0] == "select" && parts.size() >= 4) {
            canvas->anchor = parts[2].toInt();
            canvas->caret = parts[3].toInt();
            canvas->update();
        } else if (parts[0] == "watch") {
            canvas->changed = reportChange;
        } else if (parts[0] == "get") {
            QByteArray hex = canvas->text.toUtf8().toHex();
            if (hex.isEmpty())
                hex = "-";
            reply("text " + hex + ' ' + QByteArray::number(canvas->selectionStart()) + ' '
                  + QByteArray::number(canvas->selectionEnd()) + ' ' + QByteArray::number(canvas->caret));
            return;
        }
        reply("ok");
    }
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    // After the application's own (the last one installed is asked first).
    QAccessible::installFactory(stubbornFactory);
    QApplication::setApplicationName(QStringLiteral(PICTOKEY_EDITOR_NAME));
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
    editor.stubborn = new QLineEdit;
    editor.stubborn->setObjectName(QStringLiteral("stubborn"));
    editor.stubborn->setAccessibleName(QStringLiteral("stubborn"));
    // The line edit may have been asked for its accessible before it had its
    // name: drop that one, so the factory makes the next.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(editor.stubborn);
        made && !dynamic_cast<StubbornAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    layout->addWidget(editor.password);
    layout->addWidget(editor.stubborn);
    editor.canvas = new Canvas;
    editor.canvas->setObjectName(QStringLiteral("canvas"));
    layout->addWidget(editor.canvas);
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
        pending.append(buffer, static_cast<int>(n)); // at most the buffer's 4096 bytes
        // auto: int with Qt 5, qsizetype with Qt 6 (this editor is built with both).
        for (auto newline = pending.indexOf('\n'); newline >= 0; newline = pending.indexOf('\n')) {
            const QByteArray command = pending.left(newline);
            pending.remove(0, newline + 1);
            editor.handle(command);
        }
    });
    // Announce once the window is mapped and the accessibility bridge had a turn.
    QTimer::singleShot(200, [&]() { reply("ready " + QByteArray::number(QCoreApplication::applicationPid())); });
    return app.exec();
}
