#include "App/Shell/BuildFlavour.h"

#include "App/Shell/ShippingQAMode.h"
#include "Foundation/Bundle.h"

using namespace Qt::StringLiterals;

namespace pictokey {

QString toString(BuildFlavour flavour)
{
    switch (flavour) {
    case BuildFlavour::Release: return u"release"_s;
    case BuildFlavour::LibraryReview: return u"library-review"_s;
    case BuildFlavour::QALibraryReview: return u"qa-library-review"_s;
    case BuildFlavour::TeamTest: return u"team-test"_s;
    case BuildFlavour::Internal: return u"internal"_s;
    case BuildFlavour::Other: break;
    }
    return u"other"_s;
}

namespace BuildFlavours {

namespace {

const QString libraryReviewSuffix = u".library-review"_s;

} // namespace

BuildFlavour of(const std::optional<QString>& bundleID)
{
    if (!bundleID)
        return BuildFlavour::Other;
    const QString release = Bundle::releaseBundleIdentifier();
    if (*bundleID == release)
        return BuildFlavour::Release;
    if (*bundleID == release + u".qa-free.library-review"_s)
        return BuildFlavour::QALibraryReview;
    if (bundleID->endsWith(libraryReviewSuffix))
        return BuildFlavour::LibraryReview;
    if (*bundleID == release + u".team-test"_s)
        return BuildFlavour::TeamTest;
    if (*bundleID == release + u".internal"_s)
        return BuildFlavour::Internal;
    return BuildFlavour::Other;
}

bool isLibraryOnly(const std::optional<QString>& bundleID, const QStringList& arguments)
{
    if (of(bundleID) == BuildFlavour::QALibraryReview)
        return !ShippingQAMode::allowsGlobalInput(bundleID, arguments);
    if (bundleID && bundleID->endsWith(libraryReviewSuffix))
        return true;
    return arguments.contains(u"--library-only"_s);
}

bool libraryOnlyStopsOtherCopies(const std::optional<QString>& bundleID)
{
    return bundleID && bundleID->endsWith(libraryReviewSuffix);
}

bool isTeamTest(const std::optional<QString>& bundleID)
{
    return of(bundleID) == BuildFlavour::TeamTest;
}

QString quitTitle(const std::optional<QString>& bundleID)
{
    return isTeamTest(bundleID) ? u"結束 Pictokey（開發版）"_s : u"結束 Pictokey"_s;
}

} // namespace BuildFlavours
} // namespace pictokey
