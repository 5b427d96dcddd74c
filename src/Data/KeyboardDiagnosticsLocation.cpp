#include "Data/KeyboardDiagnosticsLocation.h"

#include "Foundation/Bundle.h"
#include "Foundation/Files.h"

namespace pictokey::KeyboardDiagnosticsLocation {

using namespace Qt::StringLiterals;

QString folderName(const std::optional<QString>& bundleIdentifier)
{
    const QString release = Bundle::releaseBundleIdentifier();
    if (bundleIdentifier == release + u".team-test"_s)
        return u"Pictokey-Team-Test"_s;
    if (bundleIdentifier == release + u".qa-free.library-review"_s)
        return u"Pictokey-QA-Free"_s;
    return u"Pictokey"_s;
}

QString logsRoot()
{
    return Files::logsFolder(Bundle::releaseBundleIdentifier());
}

QString fileURL(const QString& logsRoot, const std::optional<QString>& bundleIdentifier)
{
    return logsRoot + u'/' + folderName(bundleIdentifier) + u"/keyboard-monitor.json"_s;
}

QString fileURL(const std::optional<QString>& bundleIdentifier)
{
    return fileURL(logsRoot(), bundleIdentifier);
}

} // namespace pictokey::KeyboardDiagnosticsLocation
