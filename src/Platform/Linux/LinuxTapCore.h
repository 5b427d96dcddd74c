#pragma once
// What a keyboard tap on X11 is made with; the tap core itself is private to
// the backend (LinuxTapCore_p.h, which brings in X11's headers).
#include <QByteArray>
#include <functional>
#include <memory>

namespace pictokey {

class PostedEventLedger;

struct LinuxTapOptions {
    QByteArray displayName;                    // empty: $DISPLAY
    std::shared_ptr<PostedEventLedger> ledger; // the poster's ledger; none: nothing is recognised as own
    // True while secure input is on (a password field has focus): no key
    // or modifier event reaches any tap then. Called on the tap thread for
    // each key; must be quick and thread-safe.
    std::function<bool()> secureInput;
    // A grabbed key waits for the callback's answer at most this long;
    // then it is delivered and the tap is disabled by time-out.
    double answerTimeout = 1.0;
};

} // namespace pictokey
