#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <map>
#include <optional>

// The INI text of the user defaults, in the form Qt's settings classes read and write it, so a
// file written by either reads the same through the other. Values are kept as the bytes written
// after '=': a value this program cannot read is copied or written back exactly as it was.
namespace pictokey::IniText {

struct Entry {
    QString key;         // "name" in [General], "group/name" in any other section
    QByteArray rawValue; // the text after '=', without the blanks around it
};

struct Parsed {
    QList<Entry> entries;    // in file order; a later line for a key replaces an earlier one
    int unreadableLines = 0; // lines that are neither a section, a key=value pair, a comment nor blank
};

Parsed parse(QByteArrayView text);

// The whole file: [General] first, then every other section; keys sorted within a section.
QByteArray write(const std::map<QString, QByteArray>& values);

// One text as a value; text(rawValue) gives it back.
QByteArray value(const QString& text);
// The text a value holds; none when it holds a list (an unquoted comma) or a typed value other
// than a byte array or a string (a byte array reads as its UTF-8 text, as the settings classes
// read one as text).
std::optional<QString> text(QByteArrayView rawValue);

QByteArray escapedKey(const QString& key);
QString unescapedKey(QByteArrayView key);

} // namespace pictokey::IniText
