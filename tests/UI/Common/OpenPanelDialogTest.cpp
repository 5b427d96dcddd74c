#include "UI/Common/OpenPanelDialog.h"

#include <gtest/gtest.h>

using namespace pictokey;

TEST(OpenPanelDialog, NameFiltersFollowTheAllowedKinds)
{
    using Kind = OpenPanelRequest::Kind;
    EXPECT_TRUE(openPanelNameFilters({}).isEmpty());
    EXPECT_EQ(openPanelNameFilters({Kind::GIF}), QStringList{"*.gif *.GIF"});
    EXPECT_EQ(openPanelNameFilters({Kind::GIF, Kind::GIF}), QStringList{"*.gif *.GIF"});
    EXPECT_EQ(openPanelNameFilters({Kind::Application}), QStringList{"*.desktop *"});
}
