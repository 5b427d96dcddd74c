#pragma once
#include <QString>

namespace pictokey {

// Names the calling thread for debuggers and `top`. pthread names hold 15 bytes, so a longer
// name is cut on a UTF-8 character boundary.
void nameCurrentThread(const QString& name);

} // namespace pictokey
