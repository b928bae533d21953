#pragma once

// Recordings as WAV files: mono, 16 kHz, 16-bit PCM, whatever the capture delivered.

#include <cstdint>
#include <span>
#include <string>

namespace tavro::microphone {

inline constexpr std::uint32_t kWavRate = 16'000;
inline constexpr std::size_t kWavHeader = 44;

// The channels averaged to one, resampled linearly to 16 kHz, clamped and scaled to signed
// 16-bit (so -32767 to 32767; a NaN becomes 0), behind a 44-byte RIFF header. `rate` and
// `channels` of 0 count as 1.
[[nodiscard]] std::string wav(std::span<const float> samples, std::uint32_t rate,
                              std::uint16_t channels);

}  // namespace tavro::microphone
