#pragma once
#include <optional>

namespace pictokey::linuxdbus {

// Whether the accessibility bus can be found: AT_SPI_BUS_ADDRESS, or an address from
// org.a11y.Bus on the session bus. Only reads (never starts a bus); any thread.
bool accessibilityBusKnown();

} // namespace pictokey::linuxdbus
