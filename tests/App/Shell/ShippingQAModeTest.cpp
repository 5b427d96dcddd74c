#include "App/Shell/ShippingQAMode.h"

#include "Foundation/Bundle.h"

#include <gtest/gtest.h>

using namespace pictokey;
using namespace Qt::StringLiterals;

TEST(ShippingQAMode, GlobalInputOnlyForTheQAFreeReviewBuildWhenAskedAndNotLibraryOnly)
{
    const QString release = Bundle::releaseBundleIdentifier();
    const QString qaFree = release + u".qa-free.library-review"_s;
    struct Case {
        std::optional<QString> bundleID;
        QStringList arguments;
        bool allowed;
    };
    const Case cases[] = {
        {qaFree, {u"pictokey"_s, u"--qa-global-input"_s}, true},
        {qaFree, {u"--qa-global-input"_s, u"--open-library"_s}, true},
        {qaFree, {u"pictokey"_s}, false},
        {qaFree, {u"--qa-global-input"_s, u"--library-only"_s}, false},
        {qaFree, {u"--qa-global-input=1"_s}, false},
        {release + u".library-review"_s, {u"--qa-global-input"_s}, false},
        {release, {u"--qa-global-input"_s}, false},
        {u"other.vendor.qa-free.library-review"_s, {u"--qa-global-input"_s}, false},
        {qaFree + u".extra"_s, {u"--qa-global-input"_s}, false},
        {std::nullopt, {u"--qa-global-input"_s}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShippingQAMode::allowsGlobalInput(c.bundleID, c.arguments), c.allowed)
            << c.bundleID.value_or(u"(none)"_s).toStdString() << " " << c.arguments.join(u' ').toStdString();
}
