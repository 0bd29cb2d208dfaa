// The display server's time of input events, where SDL passes it on.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

namespace kelvaro::ui {

// Asks SDL for the window system's own events, which carry the times.
void enableServerEventTimes();
// The server's millisecond time of the input event that `e` wraps; none for
// other events and other window systems. SDL queues this event just before
// the events it translates from the same server event.
std::optional<uint32_t> serverEventTime(const SDL_Event& e);

}  // namespace kelvaro::ui
