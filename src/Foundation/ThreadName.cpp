#include "Foundation/ThreadName.h"

#include <pthread.h>

namespace pictokey {

void nameCurrentThread(const QString& name)
{
    QByteArray bytes = name.toUtf8();
    if (bytes.size() > 15) {
        qsizetype end = 15;
        while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
            --end;
        bytes.truncate(end);
    }
    pthread_setname_np(pthread_self(), bytes.constData());
}

} // namespace pictokey
