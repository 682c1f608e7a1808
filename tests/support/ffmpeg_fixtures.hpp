#pragma once
// Audio fixtures made with the ffmpeg tool, for tests of decoding.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vantrel::testing {

// The input arguments of a 441 Hz tone, 0.5 high on the first channel and
// 0.25 on the second; the further channels are silent.
inline std::string ffmpeg_tone(int rate, int channels, double seconds) {
  std::string expressions = "0.5*sin(2*PI*441*t)";
  if (channels > 1) expressions += "|0.25*sin(2*PI*441*t)";
  for (int c = 2; c < channels; ++c) expressions += "|0";
  return fmt::format("-f lavfi -i \"aevalsrc='{}':s={}:d={}\"", expressions, rate, seconds);
}

// Makes a fixture from an input; the options go between the input and the output.
inline void make_with_ffmpeg(const std::string& source, const std::string& options,
                             const std::filesystem::path& out) {
  const std::string command =
      fmt::format("ffmpeg -nostdin -loglevel error -y {} {} '{}'", source, options, out.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace vantrel::testing
