// VANTREL_BENCH_OWN_MAIN
// Our FLAC encoder beside libFLAC on the same 60 s of dithered music-like
// stereo: libFLAC set up like ours (flac -l 0 -b 4096 -m -r 8, no MD5) and
// at its default level (flac -5). Prints sizes, their ratio to the
// like-for-like libFLAC file, speeds in multiples of real time and ours
// against libFLAC's like-for-like speed. The encoders take turns run after
// run and each keeps its best, so a busy machine slows them alike; neither
// flushes its file to stable storage.
#include <FLAC/stream_encoder.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

#include "audiofile/export_writer.hpp"
#include "audiofile/flac_encoder.hpp"
#include "support/temp_folder.hpp"

// libFLAC exports this switch without declaring it in its public headers; our
// encoder computes no MD5 either, so the comparison leaves it off.
extern "C" FLAC__bool FLAC__stream_encoder_set_do_md5(FLAC__StreamEncoder* encoder, FLAC__bool value);

namespace {

using vantrel::audiofile::Dither;
using vantrel::audiofile::ExportFile;
using vantrel::audiofile::FlacEncoder;

constexpr double kSeconds = 60.0;
constexpr std::size_t kFrames = static_cast<std::size_t>(kSeconds * 48000);
constexpr int kRuns = 7;

struct Mix {
  std::vector<std::int32_t> left, right, interleaved;
};

// Chords of plucked notes with decaying overtones, a bass line, a little
// noise and a stereo spread, changing every half second, then dithered.
Mix music_like(std::uint32_t bits) {
  std::vector<float> left(kFrames), right(kFrames);
  const double roots[] = {110.0, 146.83, 164.81, 130.81, 98.0, 123.47};
  std::uint64_t seed = 99;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const std::size_t bar = static_cast<std::size_t>(t * 2.0);
    const double since = t - static_cast<double>(bar) * 0.5;
    const double root = roots[bar % 6];
    const double envelope = std::exp(-since * 4.0);
    double l = 0, r = 0;
    for (int h = 1; h <= 6; ++h) {
      const double partial = envelope * std::sin(2 * M_PI * root * h * 1.5 * t) / (h * h);
      l += 0.25 * partial * (1.0 + 0.1 * h);
      r += 0.25 * partial * (1.1 - 0.1 * h);
    }
    const double bass = 0.3 * std::exp(-since * 2.0) * std::sin(2 * M_PI * root / 2 * t);
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const double noise = 0.003 * (static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5);
    left[i] = static_cast<float>(l + bass + noise);
    right[i] = static_cast<float>(r + bass - noise);
  }
  Mix mix;
  Dither dither;
  dither.bits = bits;
  vantrel::audiofile::quantize_samples(dither, left, mix.left);
  vantrel::audiofile::quantize_samples(dither, right, mix.right);
  for (std::size_t i = 0; i < kFrames; ++i) {
    mix.interleaved.push_back(mix.left[i]);
    mix.interleaved.push_back(mix.right[i]);
  }
  return mix;
}

struct Figures {
  std::uintmax_t bytes = 0;
  double seconds = 1e300;
};

// One encoding into a file: its size and its best time so far.
struct Timed {
  std::filesystem::path path;
  std::function<void()> encode;
  Figures figures;

  void run() {
    const auto start = std::chrono::steady_clock::now();
    encode();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    figures.seconds = std::min(figures.seconds, took.count());
    figures.bytes = std::filesystem::file_size(path);
  }
};

void ours(const std::filesystem::path& path, const Mix& mix, std::uint32_t bits) {
  auto file = ExportFile::create(path);
  auto encoder = new_flac_encoder(std::move(*file), bits);
  for (std::size_t at = 0; at < kFrames; at += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, kFrames - at);
    (void)encoder->push(std::span(mix.left).subspan(at, n), std::span(mix.right).subspan(at, n));
  }
  (void)encoder->finish();
}

void libflac(const std::filesystem::path& path, const Mix& mix, std::uint32_t bits, bool like_ours) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
  FLAC__stream_encoder_set_sample_rate(encoder, 48000);
  if (like_ours) {
    FLAC__stream_encoder_set_blocksize(encoder, 4096);
    FLAC__stream_encoder_set_max_lpc_order(encoder, 0);
    FLAC__stream_encoder_set_do_mid_side_stereo(encoder, true);
    FLAC__stream_encoder_set_loose_mid_side_stereo(encoder, false);
    FLAC__stream_encoder_set_min_residual_partition_order(encoder, 0);
    FLAC__stream_encoder_set_max_residual_partition_order(encoder, 8);
    FLAC__stream_encoder_set_do_md5(encoder, false);
  } else {
    FLAC__stream_encoder_set_compression_level(encoder, 5);
  }
  FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr);
  for (std::size_t at = 0; at < kFrames; at += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, kFrames - at);
    FLAC__stream_encoder_process_interleaved(encoder, mix.interleaved.data() + 2 * at,
                                             static_cast<uint32_t>(n));
  }
  FLAC__stream_encoder_finish(encoder);
  FLAC__stream_encoder_delete(encoder);
}

}  // namespace

int main() {
  vantrel::testing::TempFolder folder;
  fmt::print("FLAC encoders on {:.0f} s of dithered music-like stereo at 48000 Hz (best of {} runs)\n",
             kSeconds, kRuns);
  for (std::uint32_t bits : {16u, 24u}) {
    const Mix mix = music_like(bits);
    const auto ours_path = folder / "ours.flac";
    const auto like_path = folder / "like.flac";
    const auto level5_path = folder / "level5.flac";
    Timed timed[] = {{ours_path, [&] { ours(ours_path, mix, bits); }, {}},
                     {like_path, [&] { libflac(like_path, mix, bits, true); }, {}},
                     {level5_path, [&] { libflac(level5_path, mix, bits, false); }, {}}};
    for (int run = 0; run < kRuns; ++run) {
      for (Timed& t : timed) t.run();
    }
    const Figures& a = timed[0].figures;
    const Figures& b = timed[1].figures;
    const Figures& c = timed[2].figures;
    const auto row = [&](const char* name, const Figures& f) {
      fmt::print(
          "  {:<34} {:>10} bytes  size {:7.4f} x like-for-like  {:7.1f} x real time  speed {:5.2f} x libFLAC "
          "like-for-like\n",
          name, f.bytes, static_cast<double>(f.bytes) / static_cast<double>(b.bytes), kSeconds / f.seconds,
          b.seconds / f.seconds);
    };
    fmt::print("{} bits:\n", bits);
    row("ours", a);
    row("libFLAC -l 0 -b 4096 -m -r 8", b);
    row("libFLAC -5", c);
    fmt::print("  size difference to like-for-like: {:+.3f} % (target within 0.5 %)\n",
               100.0 * (static_cast<double>(a.bytes) / static_cast<double>(b.bytes) - 1.0));
    fmt::print("  ours against libFLAC like-for-like at {} bits: speed {:.2f} x (target at least 1)\n", bits,
               b.seconds / a.seconds);
  }
  return 0;
}
