#pragma once
// Helpers and fixtures shared by the Data tests.
#include "Data/AppPreferences.h"
#include "Data/EmojiItem.h"
#include "Data/LibraryStore.h"
#include "Foundation/Clock.h"
#include "Foundation/KeyValueStore.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace pictokey::testing {

// The text of these code points, spelled out so that look-alike characters cannot slip in.
inline QString scalars(std::initializer_list<char32_t> codePoints)
{
    return QString::fromUcs4(codePoints.begin(), static_cast<qsizetype>(codePoints.size()));
}

// The items' ids, in order.
inline QList<QString> idsOf(const QList<EmojiItem>& items)
{
    QList<QString> ids;
    for (const EmojiItem& item : items)
        ids.append(item.id);
    return ids;
}

// A library store on `defaults` and `clock`; its GIFs go to `mediaFolder` when one is given.
inline std::unique_ptr<LibraryStore> makeLibraryStore(KeyValueStore& defaults, Clock& clock,
                                                      std::optional<QString> mediaFolder = std::nullopt)
{
    LibraryStore::Environment environment;
    environment.clock = &clock;
    environment.mediaFolder = std::move(mediaFolder);
    return std::make_unique<LibraryStore>(defaults, environment);
}

// A library store on memory defaults, a manual clock (uptime 1000 s, 2027-01-15T08:00:00Z) and a
// private media folder; each makeStore() reads what the previous one stored.
class LibraryStoreFixture : public ::testing::Test {
protected:
    std::unique_ptr<LibraryStore> makeStore() { return makeLibraryStore(defaults, clock, media.path()); }

    MemoryKeyValueStore defaults;
    ManualClock clock;
    TempDir media;
};

// What a catalog is built on: an empty library and the preferences, both on memory defaults.
class CatalogFixture : public ::testing::Test {
protected:
    std::unique_ptr<LibraryStore> makeLibrary() { return makeLibraryStore(defaults, clock); }

    void setTone(SkinTone tone)
    {
        AppPreferences::State state = preferences.state();
        state.skinTone = tone;
        preferences.setState(state);
    }

    MemoryKeyValueStore defaults;
    ManualClock clock;
    std::unique_ptr<LibraryStore> library = makeLibrary();
    AppPreferences preferences{defaults};
};

} // namespace pictokey::testing
