#pragma once
// The "take writer" thread: while a take is recorded it drains the take ring
// every 10 ms into the take file, keeps the whole take in memory, reduces it
// to waveform peaks as it comes and publishes them to the live peaks list.
// The file's header is rewritten every 2 s so that a take cut off by a crash
// can be brought back. When the ring's producer is gone the writer finishes
// the file and hands the take back to finish_take_writer.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "base/spsc_ring.hpp"

namespace vantrel::audiofile {

// Samples the take ring holds: 8 s at 48000 Hz.
inline constexpr std::size_t take_ring_capacity = 384000;

// The peaks of the take being recorded that the page has not been sent yet:
// the writer appends each drain's new peaks, the meters take them all.
class LivePeaks {
 public:
  void append(std::span<const float> peaks);
  // Everything the list holds, leaving it empty.
  std::vector<float> take_all();
  void clear();

 private:
  std::mutex mutex_;
  std::vector<float> peaks_;
};

// What the writer hands back: the take as written.
struct WrittenTake {
  std::vector<float> peaks;    // one per 480 samples, the last from a shorter chunk
  std::vector<float> samples;  // the whole take
  std::uint64_t frames = 0;    // equal to samples.size()
};

namespace take_writer_detail {
struct Outcome {
  std::atomic<bool> done{false};
  std::optional<base::Result<WrittenTake>> result;  // empty when the thread ended abnormally
};
}  // namespace take_writer_detail

// The handle of a running writer: the take file's path and its thread.
class TakeWriter {
 public:
  TakeWriter(TakeWriter&&) noexcept = default;
  TakeWriter& operator=(TakeWriter&& other) noexcept;
  // A handle dropped without finish_take_writer lets the thread run on: it
  // ends by itself once the producer is gone.
  ~TakeWriter();

  const std::filesystem::path& path() const { return path_; }
  // True once the thread has returned (the producer was seen gone, or the
  // writer failed).
  bool is_finished() const;

 private:
  TakeWriter(std::filesystem::path path, std::thread thread,
             std::shared_ptr<take_writer_detail::Outcome> outcome);

  std::filesystem::path path_;
  std::thread thread_;
  std::shared_ptr<take_writer_detail::Outcome> outcome_;

  friend base::Result<TakeWriter> create_take_file(const std::filesystem::path&, base::RingConsumer<float>,
                                                   std::shared_ptr<LivePeaks>);
  friend base::Result<std::pair<std::filesystem::path, WrittenTake>> finish_take_writer(TakeWriter);
};

// Creates the take file as new with its empty header and starts the "take
// writer" thread on it. When the name is taken, the next take number in the
// same folder is tried (the writer's path() tells which name it got). On
// every failure the consumer is dropped, so the producer sees it gone; a
// file made whose header couldn't be written is removed. Failures: "couldn't
// write {path}: {error}", or the error's text alone when the thread can't start.
base::Result<TakeWriter> create_take_file(const std::filesystem::path& path,
                                          base::RingConsumer<float> consumer,
                                          std::shared_ptr<LivePeaks> live_peaks);

// Waits for the writer to end: the path and the take, the writer's message,
// or "the take's writer stopped" when its thread ended abnormally.
base::Result<std::pair<std::filesystem::path, WrittenTake>> finish_take_writer(TakeWriter writer);

// The writer's loop on an open take file (positioned after its header),
// until the producer is gone; the body of the "take writer" thread.
base::Result<WrittenTake> take_writer_loop(int fd, base::RingConsumer<float>& consumer,
                                           LivePeaks& live_peaks);

// Writes the 58-byte header of a mono take of `frames` frames at offset 0,
// leaving the file's position where it was. Failures: the error's text alone.
base::Status update_take_header(int fd, std::uint32_t frames);

}  // namespace vantrel::audiofile
