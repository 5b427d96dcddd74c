#pragma once
#include "Data/AppLocalization.h"
#include "Data/StoredDocument.h"
#include "Data/TriggerSet.h"
#include "Foundation/DomainError.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pictokey {

class Clock;
class KeyValueStore;
class Log;
class LoginItems;
class OpenPanel;

// The skin tone applied to emoji that take one; stored as its `toString` text.
enum class SkinTone { Standard, Light, MediumLight, Medium, MediumDark, Dark };

inline constexpr std::array<SkinTone, 6> allSkinTones{SkinTone::Standard, SkinTone::Light,      SkinTone::MediumLight,
                                                      SkinTone::Medium,   SkinTone::MediumDark, SkinTone::Dark};

QString toString(SkinTone tone);
std::optional<SkinTone> skinToneFromString(const QString& text);
// The Fitzpatrick modifier U+1F3FB to U+1F3FF; empty for the standard tone.
QString toneModifier(SkinTone tone);
// Thumbs-up followed by the tone's modifier: the label of each choice.
QString sample(SkinTone tone);

// How the application looks: following the system, or always light or dark.
enum class AppAppearanceMode { System, Light, Dark };

inline constexpr std::array<AppAppearanceMode, 3> allAppAppearanceModes{
    AppAppearanceMode::System, AppAppearanceMode::Light, AppAppearanceMode::Dark};

QString toString(AppAppearanceMode mode);
std::optional<AppAppearanceMode> appAppearanceModeFromString(const QString& text);

// An application where suggestions are off, found by its bundle identifier.
struct ExcludedApp {
    QString id;
    QString name;
    bool isEnabled = true;
    bool operator==(const ExcludedApp&) const = default;
};

// A website host where suggestions are off; the entry also covers every subdomain.
struct ExcludedWebsite {
    QString id; // a canonical host
    bool isEnabled = true;
    bool operator==(const ExcludedWebsite&) const = default;
};

// A failure of chooseApps(); what() is the localized description.
class AppPreferencesError : public DomainError {
public:
    using DomainError::DomainError;

    static inline const QString preferencesDomain = QStringLiteral("AppPreferences");
};

// The user's choices, kept as one JSON document in the user defaults. Main thread only;
// every change is stored at once.
class AppPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(pictokey::AppPreferences::State state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(QString loginStatusText READ loginStatusText NOTIFY loginStatusTextChanged)
    Q_PROPERTY(bool alwaysShowInDock READ alwaysShowInDock WRITE setAlwaysShowInDock NOTIFY alwaysShowInDockChanged)
    Q_PROPERTY(pictokey::AppAppearanceMode appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(pictokey::AppLanguage language READ language WRITE setLanguage NOTIFY languageChanged)

public:
    struct State {
        SkinTone skinTone = SkinTone::Standard;
        AppAppearanceMode appearance = AppAppearanceMode::System;
        AppLanguage language = AppLanguage::System;
        QList<ExcludedApp> apps = presetApps();
        QList<ExcludedWebsite> websites = presetWebsites();
        int64_t websiteDefaultsVersion = currentWebsiteDefaultsVersion;
        bool launchAtLogin = true;
        bool alwaysShowInDock = false;
        bool fullWidthTrigger = false;
        QString triggerSymbol = QStringLiteral(":");
        QString customTrigger;

        bool operator==(const State&) const = default;

        static constexpr int64_t currentWebsiteDefaultsVersion = 1;
        // The preset websites: a code-hosting site, a chat service and a note-taking service.
        static const QStringList& presetHosts();
        static QList<ExcludedApp> presetApps();
        static QList<ExcludedWebsite> presetWebsites();
    };

    // What the preferences work with besides the user defaults. A default-constructed
    // environment is a bundle without identifier: the login item is never touched.
    struct Environment {
        const Clock* clock = nullptr;            // the system clock when empty
        std::optional<QString> bundleIdentifier; // the running bundle's identifier, if any
        QStringList arguments;                   // the command line
        std::shared_ptr<LoginItems> loginItems;  // the running platform's when empty
        std::shared_ptr<OpenPanel> openPanel;    // the running platform's when empty

        // The running program: its bundle, command line and platform.
        static Environment running();
    };

    static inline const QString storageKey = QStringLiteral("appPreferencesV1");
    // The domain the settings page shows as the placeholder of its website field.
    static inline const QString exampleDomain = QStringLiteral("example.com");
    // Where the application chooser starts: the desktop entries of installed applications.
    static inline const QString applicationsFolder = QStringLiteral("/usr/share/applications");
    static constexpr int maxHostLength = 253;
    static constexpr int maxLabelLength = 63;

    // Loads the document and writes it back at once.
    AppPreferences(KeyValueStore& defaults, Environment environment, QObject* parent = nullptr);
    explicit AppPreferences(KeyValueStore& defaults, QObject* parent = nullptr);
    ~AppPreferences() override;

    // Created on first use with the program's user defaults; never destroyed.
    static AppPreferences& shared();

    const State& state() const { return state_; }
    // Replaces the state and publishes it; the caller stores it with save() (as the settings page does
    // after changing a field in place).
    void setState(const State& state);
    // The login item's status line in the interface language of the moment: what is kept is the
    // line's lookup key and its argument, so a later language switch shows it in the new language.
    QString loginStatusText() const;
    bool alwaysShowInDock() const { return alwaysShowInDock_; }
    // The mirror only: the settings page stores state.alwaysShowInDock itself, then assigns it here.
    void setAlwaysShowInDock(bool value);
    AppAppearanceMode appearance() const { return appearance_; }
    AppLanguage language() const { return language_; }
    KeyValueStore& defaults() const { return defaults_; }
    const QString& key() const { return key_; }

    // Stores the whole state under "appPreferencesV1"; an encoding failure stores nothing.
    void save();
    // The keys whose latest write the user defaults refused (a read-only or full disk, a file
    // left alone): the choices live in memory only. The settings page shows this for as long as
    // it lasts.
    const QStringList& unsavedKeys() const { return keeper_.unsavedKeys(); }

    // The trigger set of the current state, read afresh on every call.
    TriggerSet triggers() const;

    // None when stored, else the message to show (nothing changes then).
    std::optional<QString> setTriggerSymbol(const QString& symbol);
    void setAppearance(AppAppearanceMode mode);
    void setLanguage(AppLanguage language);

    // Registers or removes the login item as state.launchAtLogin says and sets loginStatusText.
    void applyLoginPreference();

    // --- Excluded applications and websites --------------------------------------------
    bool isAppExcluded(const QString& bundleIdentifier) const;
    bool hasWebsiteRules() const;
    bool isHostExcluded(const QString& hostOrAddress) const;
    // The lower-case host of typed text or an address, or none when it is not a plain DNS name
    // or dotted address of an http(s) location.
    static std::optional<QString> canonicalHost(const QString& text);

    std::optional<QString> addWebsite(const QString& text);
    void setAppEnabled(bool enabled, const QString& id);
    void removeApp(const QString& id);
    void setWebsiteEnabled(bool enabled, const QString& id);
    void removeWebsite(const QString& id);
    // Lets the user pick applications and adds the new ones; the number added (0 when cancelled).
    // Throws AppPreferencesError at the first item that is not a readable application; earlier
    // ones stay added.
    int chooseApps();

    // The whole state as the stored JSON document, and back. decode() gives none when the
    // document is unreadable (per-field fallbacks applied otherwise, presets merged).
    static QByteArray encode(const State& state);
    static std::optional<State> decode(const QByteArray& data);
    // Each field as `mine` has it where it differs from `base`, else as `theirs` has it: this
    // copy's changes applied to what another copy stored meanwhile.
    static State merged(const State& base, const State& mine, const State& theirs);

signals:
    void stateChanged();
    void loginStatusTextChanged(const QString& text);
    void alwaysShowInDockChanged(bool value);
    void appearanceChanged(pictokey::AppAppearanceMode mode);
    void languageChanged(pictokey::AppLanguage language);
    void unsavedKeysChanged();

private:
    void load();
    // Takes in the document as stored now when it differs from what this copy last read or
    // wrote, keeping this copy's own changes over it.
    void adoptStoredDocument();
    // Replaces the state and its mirrors, announcing what changed.
    void applyState(const State& state);
    struct LoginStatus {
        QString key;
        QStringList arguments;
        bool operator==(const LoginStatus&) const = default;
    };
    void setLoginStatus(const QString& key, const QStringList& arguments = {});
    const Clock& clock() const;
    LoginItems* loginItems() const;
    OpenPanel* openPanel() const;

    KeyValueStore& defaults_;
    Environment environment_;
    std::unique_ptr<Log> log_;
    StoredDocument::Keeper keeper_;
    QString key_ = storageKey;
    State state_;
    State base_;                        // the document as this copy last read or wrote it
    std::optional<QByteArray> seenRaw_; // and its stored value
    int changeObserver_ = 0;
    std::optional<LoginStatus> loginStatus_;
    bool alwaysShowInDock_ = false;
    AppAppearanceMode appearance_ = AppAppearanceMode::System;
    AppLanguage language_ = AppLanguage::System;
};

} // namespace pictokey

Q_DECLARE_METATYPE(pictokey::AppPreferences::State)
