#include "Platform/Shared/XdgLoginItems.h"

#include "Foundation/Bundle.h"
#include "Foundation/Files.h"
#include "Platform/Shared/DesktopEntryFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

bool hasControlCharacter(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

struct EntryFields {
    QString exec;
    bool hidden = false;
    bool autostartDisabled = false;
};

EntryFields readEntry(const QByteArray& data)
{
    EntryFields fields;
    for (const auto& [key, value] : DesktopEntryFile::mainGroup(data)) {
        if (key == u"Exec"_s)
            fields.exec = value;
        else if (key == u"Hidden"_s)
            fields.hidden = value == u"true"_s;
        else if (key == u"X-GNOME-Autostart-enabled"_s)
            fields.autostartDisabled = value == u"false"_s;
    }
    return fields;
}

bool isRunnable(const QString& program)
{
    if (QFileInfo(program).isAbsolute()) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

XdgLoginItems::XdgLoginItems(QString bundleIdentifier, QString executable, QStringList arguments, QString displayName,
                             std::optional<QString> configHome)
    : bundleIdentifier_(std::move(bundleIdentifier)), executable_(std::move(executable)),
      arguments_(std::move(arguments)), displayName_(std::move(displayName)), configHome_(std::move(configHome))
{ }

std::shared_ptr<XdgLoginItems> XdgLoginItems::forRunningProgram(const QStringList& arguments)
{
    // An AppImage runs from a temporary mount; the session must start the image itself.
    QString executable = qEnvironmentVariable("APPIMAGE");
    if (executable.isEmpty())
        executable = QCoreApplication::applicationFilePath();
    const QString name = Bundle::main().infoString(u"CFBundleName"_s).value_or(u"Pictokey"_s);
    return std::make_shared<XdgLoginItems>(Bundle::main().bundleIdentifier(), executable, arguments, name);
}

QString XdgLoginItems::entryPath() const
{
    return configHome_.value_or(Files::configFolder()) + u"/autostart/"_s + bundleIdentifier_ + u".desktop"_s;
}

QString XdgLoginItems::quoteExecArgument(const QString& argument)
{
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    QString text = argument;
    text.replace(u'%', u"%%"_s);
    bool needsQuotes = text.isEmpty();
    for (QChar c : text) {
        if (reserved.contains(c)) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes)
        return text;
    QString quoted = u"\""_s;
    for (QChar c : text) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

std::optional<QStringList> XdgLoginItems::splitExec(const QString& exec)
{
    QStringList arguments;
    QString current;
    bool inToken = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
                current += u'%'; // "%%" is a literal percent sign inside quotes too
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                current += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            if (inToken)
                arguments << current;
            current.clear();
            inToken = false;
            continue;
        }
        inToken = true;
        if (c == u'"') {
            quoted = true;
        } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
            current += u'%';
            ++i;
        } else {
            current += c;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inToken)
        arguments << current;
    return arguments;
}

std::optional<QByteArray> XdgLoginItems::desktopEntry() const
{
    QStringList command{executable_};
    command += arguments_;
    QStringList quoted;
    for (const QString& argument : command) {
        // A line break or other control character cannot be written into an Exec line safely.
        if (hasControlCharacter(argument))
            return std::nullopt;
        quoted << quoteExecArgument(argument);
    }
    if (hasControlCharacter(displayName_))
        return std::nullopt;
    const QString entry = u"[Desktop Entry]\n"
                          u"Type=Application\n"
                          u"Name="_s
        + DesktopEntryFile::escape(displayName_)
        + u"\n"
          u"Exec="_s
        + DesktopEntryFile::escape(quoted.join(u' '))
        + u"\n"
          u"Terminal=false\n"
          u"X-GNOME-Autostart-enabled=true\n"_s;
    return entry.toUtf8();
}

LoginItems::Status XdgLoginItems::status()
{
    const QString path = entryPath();
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return Status::NotRegistered;
    const auto read = Files::readBounded(path, DesktopEntryFile::maxSize);
    if (!read.data)
        return Status::NotFound;
    const EntryFields fields = readEntry(*read.data);
    // Switched off by the user in the session's startup settings: theirs to allow again.
    if (fields.hidden || fields.autostartDisabled)
        return Status::RequiresApproval;
    const auto command = splitExec(fields.exec);
    if (!command || command->isEmpty() || !isRunnable(command->constFirst()))
        return Status::NotFound;
    return Status::Enabled;
}

std::optional<QString> XdgLoginItems::registerMainApp()
{
    if (bundleIdentifier_.isEmpty() || bundleIdentifier_.contains(u'/'))
        return u"The program has no usable identifier for an autostart entry."_s;
    if (!isRunnable(executable_))
        return u"The program's executable was not found."_s;
    const auto entry = desktopEntry();
    if (!entry)
        return u"The program's path cannot be written into an autostart entry."_s;

    const QString path = entryPath();
    QString why;
    if (!Files::ensureDirectory(QFileInfo(path).absolutePath(), &why))
        return u"Could not create the autostart folder: "_s + why;
    if (!Files::writeAtomically(path, *entry, 0644, &why))
        return u"Could not write the autostart entry: "_s + why;
    return std::nullopt;
}

std::optional<QString> XdgLoginItems::unregisterMainApp()
{
    const QString path = entryPath();
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return std::nullopt;
    QFile file(path);
    if (!file.remove())
        return u"Could not remove the autostart entry: "_s + file.errorString();
    return std::nullopt;
}

} // namespace pictokey
