#include "Platform/Linux/LinuxKeyboard.h"

#include "Platform/Linux/LinuxTapCore_p.h"

#include <X11/extensions/XTest.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace pictokey {

// The tap the owner holds: stopping it (or dropping it) stops the core.

namespace {

class TapHandle final : public LinuxEventTap {
public:
    explicit TapHandle(std::shared_ptr<TapCore> core) : core_(std::move(core)) { }
    ~TapHandle() override { core_->stop(); }

    uint32_t tapID() const override { return core_->id(); }
    bool isListenOnly() const override { return core_->isListenOnly(); }
    bool isValid() const override { return core_->isValid(); }
    bool isEnabled() const override { return core_->isEnabled(); }
    void setEnabled(bool enabled) override { core_->setEnabled(enabled); }
    void stop() override { core_->stop(); }
    void setSwallowableKeys(const SwallowableKeys& keys) override { core_->setSwallowableKeys(keys); }
    SwallowableKeys swallowableKeys() const override { return core_->swallowableKeys(); }
    void afterEventsSoFar(std::function<void()> done) override { core_->afterEventsSoFar(std::move(done)); }
    unsigned long recordingConnectionResource() const override { return core_->recordingResource(); }

private:
    std::shared_ptr<TapCore> core_;
};

// A tap on a display that withholds RECORD or XTEST (X11's Input Monitoring):
// it exists and can be enabled, but observes nothing, and its entry in the tap
// list lacks the key events, as a system strips them from a tap's mask.
struct KeylessTapState {
    uint32_t id = 0;
    EventTapSpec tapSpec;
    std::atomic<bool> valid{true};
    std::atomic<bool> enabled{true};
    mutable std::mutex mutex;
    SwallowableKeys keys;
};

class KeylessTap final : public LinuxEventTap {
public:
    explicit KeylessTap(std::shared_ptr<KeylessTapState> state) : state_(std::move(state)) { }
    ~KeylessTap() override { stop(); }

    uint32_t tapID() const override { return state_->id; }
    bool isListenOnly() const override { return state_->tapSpec.options == EventTapOptions::ListenOnly; }
    bool isValid() const override { return state_->valid.load(); }
    bool isEnabled() const override { return state_->valid.load() && state_->enabled.load(); }
    void setEnabled(bool enabled) override { state_->enabled = enabled; }
    void stop() override { state_->valid = false; }
    void setSwallowableKeys(const SwallowableKeys& keys) override
    {
        std::lock_guard lock(state_->mutex);
        state_->keys = keys;
    }
    SwallowableKeys swallowableKeys() const override
    {
        std::lock_guard lock(state_->mutex);
        return state_->keys;
    }
    unsigned long recordingConnectionResource() const override { return 0; }

private:
    std::shared_ptr<KeylessTapState> state_;
};

constexpr EventMask keyEventBits =
    eventMaskBit(EventType::KeyDown) | eventMaskBit(EventType::KeyUp) | eventMaskBit(EventType::FlagsChanged);

} // namespace

// Factory

struct LinuxEventTapFactory::Registry {
    std::mutex mutex;
    uint32_t nextID = 1;
    QList<std::weak_ptr<TapCore>> taps;
    QList<std::weak_ptr<KeylessTapState>> keyless;
    std::optional<bool> access;
};

LinuxEventTapFactory::LinuxEventTapFactory(Options options)
    : options_(std::move(options)), registry_(std::make_shared<Registry>())
{ }

LinuxEventTapFactory::~LinuxEventTapFactory() = default;

std::unique_ptr<EventTap> LinuxEventTapFactory::create(const EventTapSpec& tapSpec, EventTap::Callback callback)
{
    RunLoopThread* loop = RunLoopThread::current();
    if (!loop) {
        keyboardTapLog().write(u"create-failed"_s, {{u"reason"_s, u"no-run-loop-thread"_s}});
        return nullptr;
    }
    uint32_t id;
    {
        std::lock_guard lock(registry_->mutex);
        id = registry_->nextID++;
    }
    if (!preflightListenEventAccess() && XConnection::open(options_.displayName)) {
        // The display is there but lets no one watch the keyboard.
        auto state = std::make_shared<KeylessTapState>();
        state->id = id;
        state->tapSpec = tapSpec;
        keyboardTapLog().write(u"tap-created-without-keys"_s, {{u"tap"_s, QString::number(id)}});
        std::lock_guard lock(registry_->mutex);
        registry_->keyless.removeIf([](const std::weak_ptr<KeylessTapState>& t) { return t.expired(); });
        registry_->keyless.append(state);
        return std::make_unique<KeylessTap>(std::move(state));
    }
    auto core = std::make_shared<TapCore>(id, tapSpec, std::move(callback), options_);
    if (!core->start(*loop, options_.displayName)) {
        core->stop();
        return nullptr;
    }
    {
        std::lock_guard lock(registry_->mutex);
        registry_->taps.removeIf([](const std::weak_ptr<TapCore>& t) { return t.expired(); });
        registry_->taps.append(core);
    }
    return std::make_unique<TapHandle>(std::move(core));
}

std::optional<QList<EventTapInfo>> LinuxEventTapFactory::tapList()
{
    QList<std::shared_ptr<TapCore>> live;
    QList<std::shared_ptr<KeylessTapState>> keyless;
    {
        std::lock_guard lock(registry_->mutex);
        for (const auto& weak : registry_->taps) {
            if (auto core = weak.lock())
                live.append(core);
        }
        for (const auto& weak : registry_->keyless) {
            if (auto state = weak.lock())
                keyless.append(state);
        }
    }
    QList<EventTapInfo> list;
    for (const auto& state : keyless) {
        if (!state->valid.load())
            continue;
        EventTapInfo info;
        info.eventTapID = state->id;
        info.tapPoint = state->tapSpec.location;
        info.options = state->tapSpec.options;
        info.eventsOfInterest = state->tapSpec.mask & ~keyEventBits;
        info.tappingProcess = int32_t(::getpid());
        info.processBeingTapped = 0;
        info.enabled = state->enabled.load();
        list.append(info);
    }
    for (const auto& core : live) {
        if (!core->isValid())
            continue;
        EventTapInfo info;
        info.eventTapID = core->id();
        info.tapPoint = core->tapSpec().location;
        info.options = core->tapSpec().options;
        info.eventsOfInterest = core->tapSpec().mask;
        info.tappingProcess = int32_t(::getpid());
        info.processBeingTapped = 0;
        info.enabled = core->isEnabled();
        list.append(info);
    }
    return list;
}

bool LinuxEventTapFactory::preflightListenEventAccess()
{
    {
        std::lock_guard lock(registry_->mutex);
        if (registry_->access == true)
            return true;
    }
    auto connection = XConnection::open(options_.displayName);
    bool granted = false;
    if (connection) {
        int major = 0, minor = 0, event = 0, error = 0;
        granted = XRecordQueryVersion(connection->display(), &major, &minor)
            && XTestQueryExtension(connection->display(), &event, &error, &major, &minor);
    }
    std::lock_guard lock(registry_->mutex);
    registry_->access = granted;
    return granted;
}

bool LinuxEventTapFactory::requestListenEventAccess()
{
    // Nothing to ask on X11: the server grants it or not.
    return preflightListenEventAccess();
}

} // namespace pictokey