#include "audiofile/take_writer.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <fmt/format.h>
#include <charconv>
#include <chrono>
#include <cmath>

#include "audiofile/take_file.hpp"
#include "base/logging.hpp"
#include "base/posix_file.hpp"

namespace vantrel::audiofile {

namespace {

using base::fail;
using Clock = std::chrono::steady_clock;

constexpr std::size_t reserved_samples = 2880000;  // 60 s: ordinary takes never reallocate
constexpr auto poll_interval = std::chrono::milliseconds(10);
constexpr auto header_interval = std::chrono::seconds(2);

// The n that follows a take's name, read in 64 bits so that a taken
// "Take 4294967296.wav" still moves on; nothing for a name that is no take's.
std::optional<std::uint64_t> following_take_number(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  constexpr std::string_view prefix = "Take ";
  constexpr std::string_view suffix = ".wav";
  // A name no longer than prefix and suffix together, such as "Take .wav", has no digits between
  // them.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  if (const auto n = take_number(name)) return std::uint64_t{*n} + 1;
  const std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The digits must fill the whole gap, so "Take 3b.wav" gives nothing; the largest 64-bit value
  // is refused because adding one would wrap to 0.
  if (error != std::errc() || end != digits.data() + digits.size() || value == UINT64_MAX)
    return std::nullopt;
  return value + 1;
}

void take_writer_thread_main(int raw_fd, base::RingConsumer<float> consumer,
                             std::shared_ptr<LivePeaks> live_peaks,
                             std::shared_ptr<take_writer_detail::Outcome> outcome) {
  ::pthread_setname_np(::pthread_self(), "take writer");
  // The thread owns the descriptor from here on, as create_take_file releases its own hold once
  // the thread has started.
  base::UniqueFd fd(raw_fd);
  try {
    auto written = take_writer_loop(fd.get(), consumer, *live_peaks);
    if (written) {
      // Closed by hand so that an error reported only at close turns a finished take into a
      // failure.
      if (const int error = fd.close()) written = fail(io_error_text(error));
    }
    outcome->result = std::move(written);
  } catch (...) {
    // The result stays empty: finish_take_writer says the writer stopped.
    base::log_crash(base::current_exception_text());
  }
  // Reached on success, failure and exception alike, so the producer learns in each case that
  // nobody drains the ring. The store to `done` comes last: its release pairs with the acquire in
  // is_finished, so whoever sees true also sees the result in place and the peaks reference
  // dropped.
  consumer.mark_gone();
  live_peaks.reset();
  outcome->done.store(true, std::memory_order_release);
}

}  // namespace

void LivePeaks::append(std::span<const float> peaks) {
  const std::lock_guard lock(mutex_);
  peaks_.insert(peaks_.end(), peaks.begin(), peaks.end());
}

std::vector<float> LivePeaks::take_all() {
  const std::lock_guard lock(mutex_);
  // Swapping under the lock hands over the storage without copying, and no peak appended meanwhile
  // can be lost or taken twice.
  return std::exchange(peaks_, {});
}

void LivePeaks::clear() {
  const std::lock_guard lock(mutex_);
  peaks_.clear();
}

TakeWriter::TakeWriter(std::filesystem::path path, std::thread thread,
                       std::shared_ptr<take_writer_detail::Outcome> outcome)
    : path_(std::move(path)), thread_(std::move(thread)), outcome_(std::move(outcome)) {}

TakeWriter& TakeWriter::operator=(TakeWriter&& other) noexcept {
  if (this != &other) {
    // Assigning over a std::thread that is still joinable ends the program, so the old thread is
    // let go first, as in the destructor.
    if (thread_.joinable()) thread_.detach();
    path_ = std::move(other.path_);
    thread_ = std::move(other.thread_);
    outcome_ = std::move(other.outcome_);
  }
  return *this;
}

TakeWriter::~TakeWriter() {
  // The thread holds everything it uses (the file, the consumer, the peaks
  // list and its outcome), so it may outlive its handle; waiting here could
  // wait for ever on a producer that is still alive.
  if (thread_.joinable()) thread_.detach();
}

// A handle that was moved from has no outcome and counts as finished.
bool TakeWriter::is_finished() const { return !outcome_ || outcome_->done.load(std::memory_order_acquire); }

base::Status update_take_header(int fd, std::uint32_t frames) {
  const auto header = take_header(1, frames);
  if (const int error = base::pwrite_all(fd, header.data(), header.size(), 0))
    return fail(io_error_text(error));
  return {};
}

base::Result<TakeWriter> create_take_file(const std::filesystem::path& path,
                                          base::RingConsumer<float> consumer,
                                          std::shared_ptr<LivePeaks> live_peaks) {
  // The consumer and the peaks reference are dropped on every failure, as
  // they go out of scope here.
  std::filesystem::path target = path;
  base::UniqueFd fd;
  for (;;) {
    fd = base::UniqueFd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd) break;
    const int error = errno;
    const auto next = error == EEXIST ? following_take_number(target) : std::nullopt;
    if (!next) return fail(fmt::format("couldn't write {}: {}", target.string(), io_error_text(error)));
    target = target.parent_path() / take_file_name(*next);
  }
  const auto header = take_header(1, 0);
  if (const int error = base::write_all(fd.get(), header.data(), header.size())) {
    // A file without its header (a full disk) is no take: it would only be
    // counted as an unused one later.
    fd.reset();
    ::unlink(target.c_str());
    return fail(fmt::format("couldn't write {}: {}", target.string(), io_error_text(error)));
  }

  auto outcome = std::make_shared<take_writer_detail::Outcome>();
  std::thread thread;
  try {
    thread =
        std::thread(take_writer_thread_main, fd.get(), std::move(consumer), std::move(live_peaks), outcome);
  } catch (const std::system_error& error) {
    return fail(error.code().message());
  }
  (void)fd.release();
  return TakeWriter(std::move(target), std::move(thread), std::move(outcome));
}

base::Result<std::pair<std::filesystem::path, WrittenTake>> finish_take_writer(TakeWriter writer) {
  if (writer.thread_.joinable()) writer.thread_.join();
  auto& result = writer.outcome_->result;
  // The join makes the result readable without a lock. The outer optional is tested first: empty
  // means the thread ended by an exception, while a held failure carries the writer's own message.
  if (!result) return fail("the take's writer stopped");
  if (!*result) return fail(result->error());
  return std::pair{writer.path_, std::move(**result)};
}

base::Result<WrittenTake> take_writer_loop(int fd, base::RingConsumer<float>& consumer,
                                           LivePeaks& live_peaks) {
  WrittenTake take;
  take.samples.reserve(reserved_samples);
  base::BufferedWriter out(fd);
  auto last_header = Clock::now();
  float running_peak = 0.0f;
  std::size_t chunk_count = 0;
  bool gone_once = false;
  std::vector<float> new_peaks;

  for (;;) {
    const std::size_t waiting = consumer.available();
    if (waiting > 0) {
      // Room is made for what the ring reports, the samples are popped straight into the take, and
      // the second resize cuts it to what really came.
      const std::size_t first = take.samples.size();
      take.samples.resize(first + waiting);
      const std::size_t got = consumer.pop(take.samples.data() + first, waiting);
      take.samples.resize(first + got);
      const float* drained = take.samples.data() + first;
      if (const int error = out.write(reinterpret_cast<const std::uint8_t*>(drained), got * 4)) {
        return fail(io_error_text(error));
      }
      new_peaks.clear();
      for (std::size_t i = 0; i < got; ++i) {
        // The running peak and its count outlive one drain, so chunks don't depend on how samples
        // arrive: with chunks of 480, a first drain of 500 yields one peak and leaves 20 samples
        // counting towards the next. fmax passes over a NaN sample, which therefore can't spoil
        // the peak.
        running_peak = std::fmax(running_peak, std::fabs(drained[i]));
        if (++chunk_count == peak_chunk) {
          new_peaks.push_back(running_peak);
          running_peak = 0.0f;
          chunk_count = 0;
        }
      }
      if (!new_peaks.empty()) {
        // The same peaks go to two lists because the live one is emptied by its reader, while the
        // take keeps its full set.
        live_peaks.append(new_peaks);
        take.peaks.insert(take.peaks.end(), new_peaks.begin(), new_peaks.end());
      }
      take.frames += got;
      // New samples cancel an earlier sighting of a gone producer; the loop ends only after two
      // empty looks in a row.
      gone_once = false;
    } else {
      // After the producer is gone the writer looks once more, after one
      // more sleep, so that nothing pushed just before it went is lost.
      if (consumer.producer_gone()) {
        if (gone_once) break;
        gone_once = true;
      }
      std::this_thread::sleep_for(poll_interval);
    }
    // Stands outside both branches, so the header is refreshed whether or not samples are
    // arriving.
    if (Clock::now() - last_header >= header_interval) {
      // The header never claims more than the file holds: the buffer goes out first.
      if (const int error = out.flush()) return fail(io_error_text(error));
      if (auto updated = update_take_header(fd, static_cast<std::uint32_t>(take.frames)); !updated) {
        return fail(updated.error());
      }
      last_header = Clock::now();
    }
  }

  // The last chunk is usually short: 1000 samples give peaks over 480, 480 and 40. With an exact
  // multiple nothing remains and no extra peak is added.
  if (chunk_count > 0) {
    live_peaks.append(std::span(&running_peak, 1));
    take.peaks.push_back(running_peak);
  }
  // Samples first, then the header that counts them, then the sync, so that the sync covers both.
  if (const int error = out.flush()) return fail(io_error_text(error));
  if (auto updated = update_take_header(fd, static_cast<std::uint32_t>(take.frames)); !updated) {
    return fail(updated.error());
  }
  if (const int error = base::sync_file(fd)) return fail(io_error_text(error));
  return take;
}

}  // namespace vantrel::audiofile
