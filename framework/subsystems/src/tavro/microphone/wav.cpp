/*
 * Turns captured samples into the bytes of a WAV file held in memory: the channels are averaged,
 * the result is resampled, and the header and each value follow as 16-bit PCM. Averaging comes
 * first so that neighbouring values are neighbours in time when the resampler draws lines between
 * them. The byte helpers write the low byte first whatever the machine, as RIFF requires.
 */
#include "tavro/microphone/wav.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavro::microphone {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xffu));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xffu));
  out.push_back(static_cast<char>((v >> 8) & 0xffu));
}

// An incomplete last frame is dropped: 5 samples of 2 channels give 2 values. `channels` must not
// be 0, which `wav` sees to.
std::vector<float> to_mono(std::span<const float> samples, std::uint16_t channels) {
  if (channels == 1) return {samples.begin(), samples.end()};
  const std::size_t frames = samples.size() / channels;
  std::vector<float> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
    mono[f] = sum / static_cast<float>(channels);
  }
  return mono;
}

// Output value i lies at input position i * step. From 48000 Hz the step is 3, so 9 samples give 3
// values, taken at 0, 3 and 6.
std::vector<float> resample(std::vector<float> mono, std::uint32_t rate) {
  if (mono.empty() || rate == kWavRate) return mono;
  const double step = static_cast<double>(rate) / kWavRate;
  const auto count = static_cast<std::size_t>(std::floor(static_cast<double>(mono.size()) / step));
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double p = step * static_cast<double>(i);
    const auto k = static_cast<std::size_t>(std::floor(p));
    const float a = mono[k];
    const float b = k + 1 < mono.size() ? mono[k + 1] : a;
    out[i] = a + (b - a) * static_cast<float>(p - static_cast<double>(k));
  }
  return out;
}

std::int16_t to_pcm(float x) {
  // `std::clamp` lets a NaN through, and converting one to an integer is undefined.
  if (std::isnan(x)) return 0;
  const float clamped = std::clamp(x, -1.0f, 1.0f);
  return static_cast<std::int16_t>(std::round(clamped * 32767.0f));
}

}  // namespace

std::string wav(std::span<const float> samples, std::uint32_t rate, std::uint16_t channels) {
  const auto values =
      resample(to_mono(samples, std::max<std::uint16_t>(channels, 1)), std::max(rate, 1u));
  const auto data = static_cast<std::uint32_t>(values.size() * 2);
  std::string out;
  out.reserve(kWavHeader + data);
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 + data.
  put_u32(out, 36 + data);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, kWavRate);
  put_u32(out, kWavRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data);
  for (const float v : values) put_u16(out, static_cast<std::uint16_t>(to_pcm(v)));
  return out;
}

}  // namespace tavro::microphone
