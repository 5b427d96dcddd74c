#pragma once
#include <QString>

namespace pictokey {

class Sound {
public:
    virtual ~Sound() = default;
    // The system alert sound.
    virtual void beep() = 0;
    // A named system sound ("Glass"); false when there is no such sound.
    virtual bool play(const QString& name) = 0;
};

} // namespace pictokey
