/*
 * Takes a take writer through its whole life: the test feeds the producer end of a ring,
 * create_take_file gets the consumer end, and finish_take_writer gives back the path and the
 * finished take. The producer is marked gone before finishing, which ends the stream of samples.
 * Results are held against the bytes on disk, a fresh reading of the file and the peaks that
 * passed through the shared LivePeaks. The last test makes creation fail and looks at what is left
 * behind.
 */
#include "audiofile/take_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <optional>

#include "audiofile/take_file.hpp"
#include "support/temp_folder.hpp"
#include "wav_bytes.hpp"

namespace vantrel::audiofile {
namespace {

using testing::file_bytes;
using testing::TempFolder;
using testing::u32_at;

// Feeds `samples` in pieces of `piece` (giving the writer time to drain in
// between), then lets the producer go and finishes the take.
base::Result<std::pair<std::filesystem::path, WrittenTake>> record(const std::filesystem::path& path,
                                                                   const std::vector<float>& samples,
                                                                   std::size_t piece, LivePeaks& seen_live) {
  auto [producer, consumer] = base::make_spsc_ring<float>(take_ring_capacity);
  auto live = std::make_shared<LivePeaks>();
  auto writer = create_take_file(path, std::move(consumer), live);
  if (!writer) return base::fail(writer.error());
  // The last piece may be short: 100000 samples in pieces of 7001 make 14 full pushes and one of
  // 1986. A piece of 0 would never move `at`, so even the case without samples passes 1.
  for (std::size_t at = 0; at < samples.size(); at += piece) {
    const std::size_t n = std::min(piece, samples.size() - at);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(producer.try_push(samples.data() + at, n), n);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    seen_live.append(live->take_all());
  }
  producer.mark_gone();
  auto done = finish_take_writer(std::move(*writer));
  // The writer may add peaks after the loop's last look, so the list is emptied again once it has
  // finished.
  seen_live.append(live->take_all());
  return done;
}

TEST(TakeWriter, WritesTheTakeWithItsPeaks) {
  // No samples; a partial last chunk (1000 is two chunks of 480 and 40 more); pushes across a
  // chunk's edge (the fifth push of 100 holds samples 400 to 499); and a long take.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1000, 1000}, {960, 100}, {100000, 7001}};
  for (const auto& [count, piece] : cases) {
    TempFolder folder;
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = std::sin(0.001f * static_cast<float>(i * i % 9973));
    LivePeaks live;
    const auto done = record(folder / "Take 1.wav", samples, piece, live);
    ASSERT_TRUE(done) << done.error();
    const auto& [path, take] = *done;
    EXPECT_EQ(path, folder / "Take 1.wav");
    EXPECT_EQ(take.frames, count);
    EXPECT_EQ(take.samples, samples);
    EXPECT_EQ(take.peaks, chunk_peaks(samples, peak_chunk)) << count;
    // The peaks that passed through the live list are the writer's own, in order.
    EXPECT_EQ(live.take_all(), take.peaks) << count;

    const auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), take_header_size + 4 * count);
    // A RIFF size leaves out the first 8 bytes of the file, so 1000 samples give 4050 here, then
    // 1000 frames at 46 and 4000 bytes of samples at 54.
    EXPECT_EQ(u32_at(bytes, 4), 50 + 4 * count);
    EXPECT_EQ(u32_at(bytes, 46), count);
    EXPECT_EQ(u32_at(bytes, 54), 4 * count);
    const auto read = read_take_file(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at(0), samples);
  }
}

TEST(TakeWriter, PeaksOfExactlyTwoChunksHaveNoPartialOne) {
  TempFolder folder;
  LivePeaks live;
  // Negative samples show that a peak is a magnitude: -0.5 comes out as 0.5.
  const auto done = record(folder / "Take 1.wav", std::vector<float>(960, -0.5f), 960, live);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->second.peaks, (std::vector<float>{0.5f, 0.5f}));
}

TEST(CreateTakeFile, StartsWithAnEmptyHeaderAndNeverReplacesATake) {
  TempFolder folder;
  std::ofstream(folder / "Take 3.wav") << "older take";
  // 4294967296 is 2^32, so counting up from it fails if the take number is held in 32 bits.
  std::ofstream(folder / "Take 4294967296.wav") << "older take";
  const std::pair<std::string, std::string> cases[] = {
      {"Take 3.wav", "Take 4.wav"},
      {"Take 4294967296.wav", "Take 4294967297.wav"},
  };
  for (const auto& [asked, given] : cases) {
    auto [producer, consumer] = base::make_spsc_ring<float>(16);
    auto writer = create_take_file(folder / asked, std::move(consumer), std::make_shared<LivePeaks>());
    ASSERT_TRUE(writer) << writer.error();
    EXPECT_EQ(writer->path(), folder / given);
    // Read while the writer is still open: the header must be on disk, with its sizes at zero,
    // before any sample arrives.
    const auto bytes = file_bytes(folder / given);
    ASSERT_EQ(bytes.size(), take_header_size);
    EXPECT_EQ(u32_at(bytes, 4), 50u);
    EXPECT_EQ(u32_at(bytes, 46), 0u);
    EXPECT_EQ(u32_at(bytes, 54), 0u);
    EXPECT_FALSE(writer->is_finished());
    producer.mark_gone();
    ASSERT_TRUE(finish_take_writer(std::move(*writer)));
    EXPECT_EQ(file_bytes(folder / asked).size(), 10u) << "the older take is untouched";
  }
}

// While it lives, no file this process writes may grow at all: a write then
// fails (EFBIG) as one on a full disk does, after the file was made.
class NoRoomToWrite {
 public:
  // The signal is ignored before the limit drops, since SIGXFSZ ends the process by default and no
  // write would get to return its error.
  NoRoomToWrite() : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit none = old_;
    // Just the soft limit is lowered; the hard one stays, so the destructor may raise it again
    // without privileges.
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  // Undone in reverse: the limit is lifted first, so the old handler never meets a limit of zero.
  ~NoRoomToWrite() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, handler_);
  }
  NoRoomToWrite(const NoRoomToWrite&) = delete;
  NoRoomToWrite& operator=(const NoRoomToWrite&) = delete;

 private:
  void (*handler_)(int);
  rlimit old_{};
};

TEST(CreateTakeFile, FailureLetsTheProducerSeeTheWriterGoneAndLeavesNoFile) {
  TempFolder folder;
  struct Case {
    std::filesystem::path path;
    bool room;
    std::string error;
  };
  const Case cases[] = {
      {folder / "missing" / "Take 1.wav", true, "No such file or directory"},
      {folder / "Take 1.wav", false, "File too large"},
  };
  for (const Case& c : cases) {
    auto [producer, consumer] = base::make_spsc_ring<float>(16);
    auto writer = [&] {
      // Lives inside the lambda so that the limit holds for the creation alone and is lifted
      // before the assertions, whose own output may go to a file.
      std::optional<NoRoomToWrite> full;
      if (!c.room) full.emplace();
      return create_take_file(c.path, std::move(consumer), std::make_shared<LivePeaks>());
    }();
    ASSERT_FALSE(writer) << c.path;
    EXPECT_EQ(writer.error(), "couldn't write " + c.path.string() + ": " + c.error);
    // The consumer was moved into the failed call, so a producer that still saw it alive would go
    // on filling a ring that nobody drains.
    EXPECT_TRUE(producer.consumer_gone()) << c.path;
    EXPECT_FALSE(std::filesystem::exists(c.path)) << "an empty take would be left to count as unused";
  }
}

}  // namespace
}  // namespace vantrel::audiofile
