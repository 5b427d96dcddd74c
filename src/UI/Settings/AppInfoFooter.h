#pragma once
#include <QString>
#include <QUrl>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;

namespace pictokey {

class Bundle;
class Workspace;

// The settings page's last line: version and build, a team candidate's source revision, and the link
// to the maker's page of applications when the build names one.
class AppInfoFooter final : public QWidget {
    Q_OBJECT
public:
    struct Values {
        QString version;
        QString build;
        std::optional<QString> teamRevision;
        bool operator==(const Values&) const = default;
    };

    // The bundle's version and build when they are text, else "—" each; the revision as below.
    static Values values(const Bundle& bundle);
    // The first 7 digits, lower case, of "PictokeySourceCommit" when "PictokeyTeamCandidate" is true and the
    // commit is exactly 40 hexadecimal digits; none otherwise.
    static std::optional<QString> teamCandidateRevision(const Bundle& bundle);
    static QString versionLine(const Values& values);
    // The link's address: only a well-formed https address with a host; none for the empty default.
    static std::optional<QUrl> makerPage(const QString& address);
    // The build setting of this build.
    static QString configuredMakerPage();

    AppInfoFooter(Values values, const QString& makerAddress, Workspace* workspace, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }
    QPushButton* link() const { return link_; }
    void retranslate();

private:
    Values values_;
    std::optional<QUrl> makerPage_;
    Workspace* workspace_;
    QLabel* version_;
    QPushButton* link_ = nullptr;
};

} // namespace pictokey
