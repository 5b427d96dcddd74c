#include "App/Shell/LaunchOptions.h"

#include "Foundation/Log.h"

using namespace Qt::StringLiterals;

namespace pictokey {

LaunchOptions LaunchOptions::parse(const QStringList& arguments)
{
    LaunchOptions options;
    options.arguments = arguments.mid(1);
    const QList<std::pair<QString, bool LaunchOptions::*>> switches{
        {u"--help"_s, &LaunchOptions::help},
        {u"-h"_s, &LaunchOptions::help},
        {u"--version"_s, &LaunchOptions::version},
        {u"-v"_s, &LaunchOptions::version},
        {u"--library-only"_s, &LaunchOptions::libraryOnly},
        {u"--feedback-only"_s, &LaunchOptions::feedbackOnly},
        {u"--open-settings"_s, &LaunchOptions::openSettings},
        {u"--open-library"_s, &LaunchOptions::openLibrary},
        {u"--verify-inline-probe"_s, &LaunchOptions::verifyInlineProbe},
        {u"--qa-global-input"_s, &LaunchOptions::qaGlobalInput},
        {u"--login-launch"_s, &LaunchOptions::loginLaunch},
    };
    for (int i = 0; i < options.arguments.size(); ++i) {
        const QString& argument = options.arguments[i];
        bool known = false;
        for (const auto& [name, field] : switches) {
            if (argument == name) {
                options.*field = true;
                known = true;
                break;
            }
        }
        if (known)
            continue;
        if (argument == u"--search"_s && i + 1 < options.arguments.size()) {
            options.search = options.arguments[++i];
        } else if (argument.startsWith(u"--search="_s)) {
            options.search = argument.mid(9);
        } else {
            options.ignored.append(i);
        }
    }
    return options;
}

void LaunchOptions::logIgnored() const
{
    const Log log(u"startup"_s);
    for (int index : ignored) {
        // Position and length only: an argument may carry anything.
        log.write(
            u"ignored-argument"_s,
            {{u"index"_s, QString::number(index + 1)}, {u"length"_s, QString::number(arguments.value(index).size())}});
    }
}

QString LaunchOptions::helpText()
{
    return u"Usage: pictokey [options]\n"
           "Type emoji, kaomoji, ASCII faces and symbols anywhere.\n"
           "\n"
           "  -h, --help            print this help and exit\n"
           "  -v, --version         print the version and exit\n"
           "  --search <keyword>    print the first five items a keyword finds and exit\n"
           "  --library-only        show only the library window; closing it quits\n"
           "  --feedback-only       show only the feedback window\n"
           "  --open-settings       open the settings section after start-up\n"
           "  --open-library        open the library after start-up\n"_s;
}

InstanceGuard::LaunchKind LaunchOptions::launchKind(bool libraryOnlyBuild) const
{
    if (feedbackOnly)
        return InstanceGuard::LaunchKind::FeedbackOnly;
    if (libraryOnly || libraryOnlyBuild)
        return InstanceGuard::LaunchKind::LibraryOnly;
    return InstanceGuard::LaunchKind::Full;
}

} // namespace pictokey
