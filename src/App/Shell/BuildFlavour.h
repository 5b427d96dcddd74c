#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace pictokey {

// Builds told apart by their bundle identifier (the release identifier plus a suffix).
enum class BuildFlavour { Release, LibraryReview, QALibraryReview, TeamTest, Internal, Other };
QString toString(BuildFlavour flavour);

namespace BuildFlavours {

// The flavour of a bundle identifier; Other for anything that is not the release
// identifier with a known suffix (a foreign identifier ending in ".library-review" still
// counts as a library review, as every rule keyed on that ending treats it).
BuildFlavour of(const std::optional<QString>& bundleID);

// Library-only mode: the QA review build unless it may use global input; any library
// review build; any build started with "--library-only".
bool isLibraryOnly(const std::optional<QString>& bundleID, const QStringList& arguments);

// Whether a library-only launch still stops other running copies of its identifier.
bool libraryOnlyStopsOtherCopies(const std::optional<QString>& bundleID);

// The team-test build (its quit item and its feedback reports differ).
bool isTeamTest(const std::optional<QString>& bundleID);

// The quit item of the tray menu, before translation.
QString quitTitle(const std::optional<QString>& bundleID);

} // namespace BuildFlavours
} // namespace pictokey
