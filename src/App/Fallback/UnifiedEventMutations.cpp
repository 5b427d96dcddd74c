#include "App/Fallback/UnifiedEventMutations.h"

#include "Foundation/SerialQueue.h"

namespace pictokey {

UnifiedEventMutations::UnifiedEventMutations(int32_t pid, const Validity& destinationValid, Validity fresh,
                                             const Validity& cleanupValid)
    : pid_(pid), destinationValid_(destinationValid), fresh_(std::move(fresh)),
      cleanupValid_(cleanupValid ? cleanupValid : destinationValid),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("Pictokey.unified-mutations")))
{ }

UnifiedEventMutations::~UnifiedEventMutations() = default;

void UnifiedEventMutations::cancelForContextChange(bool allowCleanup)
{
    Q_UNUSED(allowCleanup); // nothing is ever selected before the transports post
    cancellation->store(1);
}

} // namespace pictokey
