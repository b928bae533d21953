#pragma once

// The microphone's sample source on Linux: the default input of the user's sound server,
// recorded over PulseAudio's simple API (PipeWire serves it too) as 32-bit float samples. The
// library is loaded when the first recording starts, so a process that never records maps none
// of it. `PULSE_SERVER` and `PULSE_SOURCE` choose the server and the input as for any client.

#include <memory>
#include <string>

#include "tavro/microphone/input.hpp"

namespace tavro::platform {

// An input that names the application `app_name` to the sound server.
[[nodiscard]] std::shared_ptr<microphone::Input> sound_server_input(std::string app_name);

}  // namespace tavro::platform
