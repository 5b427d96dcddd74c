#pragma once
// One Xlib connection to the X server, made safe to lose: its protocol errors
// are collected instead of ending the program, and a broken connection is
// reported instead of calling exit(). Also the window facts several Linux
// facilities read (active window, window pid, modifier roles).
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

struct _XDisplay;

namespace pictokey {

class XConnection {
public:
    using Window = unsigned long;
    using Atom = unsigned long;

    // Opens a connection (displayName empty: $DISPLAY). Null when the server
    // cannot be reached; whyNot then says why.
    static std::unique_ptr<XConnection> open(const QByteArray& displayName = {}, QString* whyNot = nullptr);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    _XDisplay* display() const { return display_; }
    int fd() const;
    Window rootWindow() const;
    int screenWidth() const;
    int screenHeight() const;
    Atom atom(const char* name) const;
    bool hasExtension(const char* name) const;

    // True once Xlib reported an I/O error, or the server closed the socket.
    bool isBroken() const;
    // Looks at the socket without reading from it: true (and broken from then
    // on) when the server has closed it.
    bool checkPeerClosed();
    // What its user knows to be lost is broken from now on: nothing more is sent on it.
    void markBroken();

    // Collects the errors of the requests made on this connection while it lives.
    class ErrorTrap {
    public:
        explicit ErrorTrap(XConnection& connection);
        ~ErrorTrap() = default;
        ErrorTrap(const ErrorTrap&) = delete;
        ErrorTrap& operator=(const ErrorTrap&) = delete;
        // Waits until the server has handled every request so far; the first
        // error code since the trap was made (0: none).
        int sync();

    private:
        XConnection& connection_;
        unsigned long firstSerial_;
    };

    // Window facts. Each answers 0 / nothing when the window is gone or has no such fact.
    // The window that has the keyboard: the EWMH active window, else the
    // top-level window holding the input focus (no window manager).
    Window activeWindow();
    int32_t windowPid(Window window); // _NET_WM_PID, else the X-Resource client pid
    int32_t activeWindowPid();
    // The top-level window (the client, not its frame) at a root position.
    Window topLevelWindowAt(int rootX, int rootY);
    std::optional<QByteArray> windowProperty(Window window, Atom property, Atom type, int format);
    // Where a process's top-level client window lies on the root window: the
    // one with this title, else this size, else the first, when it has
    // several. Nothing when it has none (toolkits that report positions
    // relative to their window are placed on the screen with it).
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<Geometry> clientWindowGeometry(int32_t pid, const QString& title, int width, int height);

    // Which modifier bit holds which role (from the server's modifier map).
    struct ModifierMasks {
        unsigned alt = 1u << 3;     // Mod1
        unsigned super = 1u << 6;   // Mod4
        unsigned numLock = 1u << 4; // Mod2
        unsigned level3 = 1u << 7;  // Mod5
        bool operator==(const ModifierMasks&) const = default;
    };
    ModifierMasks modifierMasks();
    struct State; // error and broken-connection bookkeeping (opaque)
    // The modifier bits each key code sets (0 for ordinary keys).
    std::array<uint8_t, 256> modifierBitsByKeycode();

private:
    explicit XConnection(_XDisplay* display);
    Window clientWindowBelow(Window window, int depth);
    Window topLevelOf(Window window);

    _XDisplay* display_;
    std::shared_ptr<State> state_;
    friend struct XConnectionErrors;
};

} // namespace pictokey
