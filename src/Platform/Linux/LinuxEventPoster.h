#pragma once
// Synthesized keyboard events through XTest, and the ledger through which the
// program's taps recognise them when the X server hands them back (an X event
// carries no source user data of its own). Taps record the posters' XTest
// requests along with the device events: a request and the event it makes
// arrive in order, so each posted event is told apart from the user's keys
// exactly, even for the same key at the same moment.
#include "Platform/EventPoster.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pictokey {

class PostedEventLedger {
public:
    // One X key event the poster sent.
    struct Entry {
        enum class Kind {
            Plain,    // reported as the key it is, with the poster's source user data
            TextHead, // the first key of a typed text: reported as the posted event (its key code and text)
            Hidden,   // the rest of a typed text (and its Shift presses): reported to no tap
        };
        unsigned long client = 0; // resource base of the poster's X connection
        bool press = true;
        unsigned xKeycode = 0;
        Kind kind = Kind::Plain;
        int64_t sourceUserData = 0;
        int64_t keyCode = 0; // TextHead: the key code of the posted event
        QString text;        // TextHead: its text
        double postedAt = 0; // uptime
    };

    // Unclaimed entries are forgotten after this long (seconds).
    static constexpr double lifetime = 2.0;

    // Every tap reads the ledger through its own reader, so that each one
    // recognises every posted event.
    class Reader {
    public:
        // The entry of an XTest request of a poster (by its connection's
        // resource base) that the server just handled: that poster's oldest
        // entry. Nothing when the request is not the program's.
        std::optional<Entry> claim(unsigned long client, bool press, unsigned xKeycode, double now);

    private:
        friend class PostedEventLedger;
        std::mutex mutex_;
        std::deque<Entry> entries_;
    };

    std::shared_ptr<Reader> openReader();
    // Appends to every open reader (before the events are sent).
    void append(const QList<Entry>& entries);

    // The posters' connections, by resource base. Taps record the XTest
    // requests of these only: the X server's recording of a client that
    // floods XTest drops device events and can hang the server.
    void addPoster(unsigned long client);
    void removePoster(unsigned long client);
    using PosterWatch = std::function<void(unsigned long client)>;
    // Calls watch for every poster known now and, before addPoster returns,
    // for each one added later, as long as the returned handle lives.
    std::shared_ptr<PosterWatch> watchPosters(PosterWatch watch);

private:
    std::mutex mutex_;
    QList<std::weak_ptr<Reader>> readers_;
    QList<unsigned long> posters_;
    QList<std::weak_ptr<PosterWatch>> watches_;
};

class XConnection;
class XkbKeymap;

class LinuxEventPoster final : public EventPoster {
public:
    struct Options {
        QByteArray displayName;                    // empty: $DISPLAY
        std::shared_ptr<PostedEventLedger> ledger; // shared with the taps; made when absent
        double remapIdleSeconds = 1.0;             // remapped spare keys are put back after this idle time
    };

    // Null (with the reason) when the display or its XTest extension is missing.
    static std::unique_ptr<LinuxEventPoster> create(const Options& options, QString* whyNot = nullptr);
    ~LinuxEventPoster() override;

    std::optional<EventSource> createSource(EventSourceStateID stateID) override;
    std::optional<KeyEvent> createKeyboardEvent(const std::optional<EventSource>& source, int64_t keyCode,
                                                bool keyDown) override;
    // Key down / key up / flags changed. A key down carrying text types that
    // text (characters the layout lacks through a spare key code remapped for
    // the moment); its key up then sends nothing.
    bool post(EventTapLocation location, const KeyEvent& event) override;
    bool postToPid(int32_t pid, const KeyEvent& event) override;
    // Keys and modifiers without text (a chord) in one request batch: the
    // keyboard's state is read once and the server is waited for once.
    bool postAll(EventTapLocation location, const QList<KeyEvent>& events) override;

    const std::shared_ptr<PostedEventLedger>& ledger() const { return ledger_; }
    // Puts every remapped spare key code back now.
    void restoreRemappedKeys();
    // How many spare key codes the poster may remap (0: typing characters off the layout fails).
    int spareKeyCount() const;

private:
    struct Impl;
    explicit LinuxEventPoster(std::unique_ptr<Impl> impl, std::shared_ptr<PostedEventLedger> ledger);
    std::unique_ptr<Impl> d_;
    std::shared_ptr<PostedEventLedger> ledger_;
};

} // namespace pictokey
