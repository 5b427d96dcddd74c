#include "Foundation/Bundle.h"
#include "Foundation/Files.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace pictokey;

// Until the application shell exists the program reports who it is and where it keeps its files.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Bundle& bundle = Bundle::main();
    const QString identifier = bundle.bundleIdentifier();
    QTextStream out(stdout);
    out << "Pictokey " << bundle.version() << "\n"
        << "bundle identifier: " << identifier << "\n"
        << "application support: " << Files::applicationSupportFolder(identifier) << "\n"
        << "logs: " << Files::logsFolder(identifier) << "\n"
        << "temporary: " << Files::temporaryFolder() << "\n";
    return 0;
}
