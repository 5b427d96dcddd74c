#pragma once
#include "Platform/Accessibility.h"
#include "Platform/EventPoster.h"
#include "Platform/InputSources.h"
#include "Platform/Keyboard.h"
#include "Platform/LanguageModel.h"
#include "Platform/LoginItems.h"
#include "Platform/Mail.h"
#include "Platform/OpenPanel.h"
#include "Platform/Pasteboard.h"
#include "Platform/Processes.h"
#include "Platform/SavePanel.h"
#include "Platform/Screens.h"
#include "Platform/Sound.h"
#include "Platform/WindowList.h"
#include "Platform/Workspace.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace pictokey {

// The facilities of one backend (the simulated desktop, or the real one),
// chosen once at start and handed to everything that talks to the system.
class Platform {
public:
    struct Facilities {
        std::shared_ptr<Accessibility> accessibility;
        std::shared_ptr<EventTapFactory> eventTaps;
        std::shared_ptr<EventPoster> eventPoster;
        std::shared_ptr<Pasteboard> pasteboard;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<InputSources> inputSources;
        std::shared_ptr<Screens> screens;
        std::shared_ptr<OpenPanel> openPanel;
        std::shared_ptr<LoginItems> loginItems;
        std::shared_ptr<Sound> sound;
        std::shared_ptr<Processes> processes;
        std::shared_ptr<LanguageModel> languageModel;
        std::shared_ptr<SavePanel> savePanel;
        std::shared_ptr<Mail> mail;
        std::shared_ptr<WindowList> windowList;
    };

    // Every facility must be present.
    Platform(QString backendName, Facilities facilities);

    const QString& backendName() const { return name_; }
    Accessibility& accessibility() const { return *f_.accessibility; }
    EventTapFactory& eventTaps() const { return *f_.eventTaps; }
    EventPoster& eventPoster() const { return *f_.eventPoster; }
    Pasteboard& pasteboard() const { return *f_.pasteboard; }
    Workspace& workspace() const { return *f_.workspace; }
    InputSources& inputSources() const { return *f_.inputSources; }
    Screens& screens() const { return *f_.screens; }
    OpenPanel& openPanel() const { return *f_.openPanel; }
    LoginItems& loginItems() const { return *f_.loginItems; }
    Sound& sound() const { return *f_.sound; }
    Processes& processes() const { return *f_.processes; }
    LanguageModel& languageModel() const { return *f_.languageModel; }
    SavePanel& savePanel() const { return *f_.savePanel; }
    Mail& mail() const { return *f_.mail; }
    WindowList& windowList() const { return *f_.windowList; }
    const Facilities& facilities() const { return f_; }

    // The backend of the running program. shared() aborts when none was installed.
    static Platform& shared();
    static std::shared_ptr<Platform> sharedPointer();
    static bool hasShared();
    static void setShared(std::shared_ptr<Platform> platform);

    // `given` when there is one, else that facility of the running backend; null when neither is.
    // For components that take their facilities from an environment and fall back on the backend.
    template <typename T>
    static T* facilityOr(const std::shared_ptr<T>& given, std::shared_ptr<T> Facilities::*facility)
    {
        if (given)
            return given.get();
        return hasShared() ? (shared().facilities().*facility).get() : nullptr;
    }

    // Backends the program may run on, tried in registration order at start.
    // A factory answers its platform, or nothing with the reason it cannot run here.
    struct Attempt {
        std::shared_ptr<Platform> platform;
        QString failureReason;
    };
    using Factory = std::function<Attempt()>;
    static void registerBackend(const QString& name, Factory factory);
    static QStringList registeredBackends();
    // The first backend that can run; otherwise null, with every backend's reason
    // ("<name>: <reason>") in reasons.
    static std::shared_ptr<Platform> chooseBackend(QStringList* reasons = nullptr);

private:
    QString name_;
    Facilities f_;
};

} // namespace pictokey
