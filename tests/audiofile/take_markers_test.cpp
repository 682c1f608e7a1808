/*
 * Covers what lets a recording survive a crash: the marker written beside a take, the repair of a
 * file whose writer died, and the placing of the repaired frames on the timeline. Markers are
 * written, parsed, listed and removed in a temporary folder, with the flushes to storage recorded.
 * Repairs are tried on hand-built files and on those of a child process killed in mid-write. The
 * origins are checked as plain arithmetic, up to the edges of 64 bits.
 */
#include "audiofile/take_markers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "audiofile/take_file.hpp"
#include "audiofile/take_writer.hpp"
#include "support/flushed_files.hpp"
#include "support/temp_folder.hpp"
#include "wav_bytes.hpp"

namespace vantrel::audiofile {
namespace {

using testing::file_bytes;
using testing::TempFolder;
using testing::u32_at;
using testing::write_file;

constexpr base::Frame max64 = INT64_MAX;

TEST(PendingMarker, WritesOneCompactObject) {
  // The text is compared byte for byte: no spaces, keys in a fixed order, an absent cycle written
  // as null. The second case needs escapes for quotes, a backslash and a newline, and has a
  // negative start.
  const std::pair<Pending, std::string> cases[] = {
      {{"t1", 96000, 480, std::pair{96000, 192000}},
       R"({"track":"t1","from":96000,"latency":480,"cycle":[96000,192000]})"},
      {{"a \"b\"\\\n", -5, 0, std::nullopt}, R"({"track":"a \"b\"\\\n","from":-5,"latency":0,"cycle":null})"},
  };
  TempFolder folder;
  for (const auto& [pending, text] : cases) {
    // The same name serves both cases, so the second write also has to replace an existing marker.
    const auto take = folder / "Take 3.wav";
    (void)testing::take_flushed_files();
    ASSERT_TRUE(write_pending_marker(take, pending));
    // The marker brings the take back after a power cut: it and its name in
    // the folder are on stable storage.
    EXPECT_THAT(testing::take_flushed_files(),
                ::testing::ElementsAre(testing::identity_of(pending_marker_path(take)),
                                       testing::identity_of(folder.path())));
    EXPECT_EQ(pending_marker_path(take), folder / "Take 3.wav.recording");
    const auto bytes = file_bytes(pending_marker_path(take));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    // Reading the expected text back must give the value that was written.
    EXPECT_EQ(pending_from_json(text).value(), pending);
  }
  const auto beside_nothing = folder / "gone" / "Take 1.wav";
  // The message names the take, not the marker.
  EXPECT_EQ(write_pending_marker(beside_nothing, {}).error(),
            "couldn't write beside " + beside_nothing.string() + ": No such file or directory");
}

TEST(PendingMarker, ReadsObjectsInAnyOrderAndArraysOfFour) {
  const Pending plain{"g", 100, 7, std::nullopt};
  // Objects may have their keys in any order, carry unknown ones and leave out the cycle. Arrays
  // need exactly four entries: track, start, latency, cycle. A repeated key, a missing start, a
  // fraction, a cycle of one number or text after the end makes the whole marker unreadable.
  const std::pair<std::string, std::optional<Pending>> cases[] = {
      {R"({"from":100,"track":"g","latency":7})", plain},
      {R"({"from":100,"track":"g","latency":7,"extra":[1,2],"cycle":null})", plain},
      {"[\"g\",100,7,[1,2000]]\n ", Pending{"g", 100, 7, std::pair{1, 2000}}},
      {R"({"track":"g","track":"h","from":100,"latency":7})", std::nullopt},
      {R"(["g",100,7])", std::nullopt},
      {R"(["g",100,7,null,1])", std::nullopt},
      {R"({"track":"g","latency":7})", std::nullopt},
      {R"({"track":"g","from":1.5,"latency":7})", std::nullopt},
      {R"({"track":"g","from":1,"latency":7,"cycle":[1]})", std::nullopt},
      {R"({"track":"g","from":1,"latency":7} x)", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto read = pending_from_json(text);
    // Any error turns into an empty optional, so the cases fix whether a text is read, not the
    // wording of the error.
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, expected) << text;
  }
}

TEST(ListPendingTakes, FindsWellFormedMarkersInByteOrder) {
  TempFolder folder;
  const std::string good = R"({"track":"g","from":0,"latency":0,"cycle":null})";
  write_file(folder / "Take 10.wav.recording", good);
  write_file(folder / "Take 9.wav.recording", good);
  write_file(folder / ".recording", good);
  write_file(folder / "Take 2.wav.recording", "{broken");
  // Valid content, but the name lacks the marker's ending, so it isn't listed.
  write_file(folder / "Take 2.wav", good);
  // The byte 0xff never occurs in UTF-8; a marker with such a name is left out.
  write_file(folder / "Take \xff.wav.recording", good);
  std::vector<std::string> files;
  for (const auto& take : list_pending_takes(folder.path())) files.push_back(take.file);
  // Byte order, not number order: "Take 10" comes before "Take 9" because '1' sorts below '9'. A
  // marker named just ".recording" belongs to a take with an empty name.
  EXPECT_EQ(files, (std::vector<std::string>{"", "Take 10.wav", "Take 9.wav"}));
  EXPECT_TRUE(std::filesystem::exists(folder / "Take 2.wav.recording")) << "a malformed marker stays";
  EXPECT_TRUE(list_pending_takes(folder / "missing").empty());
}

TEST(RemovePendingMarker, RemovesOnlyWhatAFlushedSaveNames) {
  TempFolder folder;
  const auto named = folder / "Take 1.wav";
  const auto unnamed = folder / "Take 2.wav";
  ASSERT_TRUE(write_pending_marker(named, {}));
  ASSERT_TRUE(write_pending_marker(unnamed, {}));
  // The save lists bare file names, while the marker functions take full paths.
  const FlushedSave save{{"Take 1.wav", "Backing.wav"}};
  EXPECT_TRUE(remove_pending_marker(named, save));
  EXPECT_FALSE(remove_pending_marker(unnamed, save));
  EXPECT_FALSE(std::filesystem::exists(pending_marker_path(named)));
  EXPECT_TRUE(std::filesystem::exists(pending_marker_path(unnamed)));
  // Unlike remove_pending_marker, this deletes the marker without a save that names the take.
  give_up_pending_marker(unnamed);
  EXPECT_FALSE(std::filesystem::exists(pending_marker_path(unnamed)));
  give_up_pending_marker(unnamed);  // already gone: ignored
}

TEST(RepairCutOffTake, SetsTheHeaderFromTheLength) {
  TempFolder folder;
  const auto take = folder / "Take 1.wav";
  // A header that claims no samples, then two samples and half of a third, as a cut-off write
  // would leave them.
  auto bytes =
      testing::RiffBytes().raw(take_header(1, 0).data(), take_header_size).f32(0.5f).f32(-0.25f).zeros(2);
  bytes.save(take);
  ASSERT_EQ(repair_cut_off_take(take).value(), 2u);
  const auto repaired = file_bytes(take);
  // The two stray bytes are gone: only whole 4-byte samples stay.
  ASSERT_EQ(repaired.size(), take_header_size + 8);
  // The header is 58 bytes and the samples 8. The size at offset 4 leaves out the first 8 bytes of
  // the file, so 66 - 8 = 58; offset 46 holds the frames and 54 the bytes of sound.
  EXPECT_EQ(u32_at(repaired, 4), 58u);
  EXPECT_EQ(u32_at(repaired, 46), 2u);
  EXPECT_EQ(u32_at(repaired, 54), 8u);
  EXPECT_EQ(read_take_file(take).value(), (Channels{{0.5f, -0.25f}}));

  const auto short_file = folder / "short.wav";
  // 40 bytes are fewer than the header's 58, so there can't be a sample.
  testing::RiffBytes().zeros(40).save(short_file);
  EXPECT_EQ(repair_cut_off_take(short_file).error(), short_file.string() + " has nothing in it");
  const auto stereo = folder / "stereo.wav";
  ASSERT_TRUE(save_wav_file(stereo, Channels{{1.0f}, {2.0f}}));
  EXPECT_EQ(repair_cut_off_take(stereo).error(), stereo.string() + " isn't a take this app recorded");
  const auto missing = folder / "missing.wav";
  EXPECT_EQ(repair_cut_off_take(missing).error(),
            "couldn't open " + missing.string() + ": No such file or directory");
}

TEST(TakeOrigins, PlacesTakesLapByLap) {
  using Cycle = std::optional<std::pair<base::Frame, base::Frame>>;
  // A loop of 96000 frames; half of it, 48000, decides below whether a last, unfinished lap
  // counts.
  const Cycle loop = std::pair{96000, 192000};
  struct Case {
    std::int64_t frames;
    base::Frame from, latency;
    Cycle cycle;
    std::optional<TakeOrigins> expected;
  };
  // The first origin is the start minus the latency, and each further lap lies one loop length
  // earlier. Sound before frame 0 is cut: an origin of -480 leaves 47520 of 48000 frames, and 480
  // frames with a latency of 480 leave nothing. An unfinished lap counts from half a loop: 48479 -
  // 480 = 47999 frames are placed as if there were no loop, and one frame more makes a lap.
  const Case cases[] = {
      {48000, 96000, 480, std::nullopt, TakeOrigins{{95520}, 95520, 48000}},
      {48000, 0, 480, std::nullopt, TakeOrigins{{-480}, 0, 47520}},
      {480, 0, 480, std::nullopt, std::nullopt},
      {48479, 96000, 480, loop, TakeOrigins{{95520}, 95520, 48479}},
      {48480, 96000, 480, loop, TakeOrigins{{95520}, 96000, 96000}},
      {480 + 2 * 96000 + 48000 - 1, 96000, 480, loop, TakeOrigins{{95520, -480}, 96000, 96000}},
      {480 + 2 * 96000 + 48000, 96000, 480, loop,
       TakeOrigins{{95520, -480, 95520 - 2 * 96000}, 96000, 96000}},
      // Hand-edited markers: a loop under 1024 frames (or none at all, or
      // backwards) is read as no loop, so it can neither loop forever nor
      // make millions of origins.
      {48000, 96000, 0, std::pair{96000, 96000}, TakeOrigins{{96000}, 96000, 48000}},
      {48000, 96000, 0, std::pair{96000, 96001}, TakeOrigins{{96000}, 96000, 48000}},
      {48000, 96000, 0, std::pair{96000, 97023}, TakeOrigins{{96000}, 96000, 48000}},
      {2048, 0, 0, std::pair{0, 1024}, TakeOrigins{{0, -1024}, 0, 1024}},
      {48000, 96000, 0, std::pair{96000, 0}, TakeOrigins{{96000}, 96000, 48000}},
      // A latency far below zero counts no more laps than the frames hold.
      {2048, 0, -1'000'000'000'000, std::pair{0, 1024},
       TakeOrigins{{1'000'000'000'000, 1'000'000'000'000 - 1024, 1'000'000'000'000 - 2048}, 0, 1024}},
      // Sums beyond 64 bits give nothing instead of wrapping.
      {48000, INT64_MIN, 1, std::nullopt, std::nullopt},
      {48000, max64 - 10, 0, std::nullopt, std::nullopt},
      {max64, 0, -max64, std::pair{INT64_MIN, max64}, std::nullopt},
      {max64, INT64_MIN, 1, std::pair{INT64_MIN, INT64_MIN + 2048}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take_origins(c.frames, c.from, c.latency, c.cycle), c.expected)
        << c.frames << " from " << c.from << " latency " << c.latency;
  }
}

// A writer killed at any moment leaves a file that the repair brings back as
// an exact prefix of what it was fed, short by at most its buffer and what was
// in flight. The feeder pushes a block only when the ring is empty, so at most
// one block sits in the ring and one is being written.
TEST(RepairCutOffTake, BringsBackAWriterKilledAtRandomMoments) {
  constexpr std::size_t block = 4800;
  // The writer's buffer of 64 KiB, counted in 4-byte samples: 16384.
  constexpr std::uint64_t buffer_samples = 64 * 1024 / 4;
  // A fixed seed, so each run tries the same delays.
  std::mt19937 random(20261221);
  TempFolder folder;
  // Memory shared across the fork: the child's count reaches the parent and outlives the kill.
  // Ordinary memory would be copied, and the parent would go on seeing 0.
  auto* fed = static_cast<std::atomic<std::uint64_t>*>(::mmap(nullptr, sizeof(std::atomic<std::uint64_t>),
                                                              PROT_READ | PROT_WRITE,
                                                              MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(fed, MAP_FAILED);

  for (int trial = 0; trial < 20; ++trial) {
    // Most moments fall early; the last few after the header's first rewrite.
    const int ms = trial < 16 ? std::uniform_int_distribution(0, 600)(random)
                              : std::uniform_int_distribution(2300, 2600)(random);
    const auto take = folder / fmt::format("Take {}.wav", trial + 1);
    fed->store(0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto [producer, consumer] = base::make_spsc_ring<float>(take_ring_capacity);
      auto writer = create_take_file(take, std::move(consumer), std::make_shared<LivePeaks>());
      // Leaves without running the test framework's cleanup in the child. The parent then sees a
      // normal exit and fails the trial.
      if (!writer) ::_exit(2);
      std::vector<float> samples(block);
      // Runs until the parent kills the process. A sample's value is its own index, so a gap or a
      // swap shows when the file is read back; floats hold whole numbers exactly up to 16777216.
      for (std::uint64_t next = 0;; next += block) {
        while (producer.free_space() < take_ring_capacity)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (std::size_t i = 0; i < block; ++i) samples[i] = static_cast<float>(next + i);
        // With the push first, a kill between the two lines could leave more samples in the file
        // than were announced, and the check against the total would fail.
        fed->store(next + block);  // announced before the push: an upper bound
        producer.try_push(samples.data(), block);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(child, SIGKILL);
    // Waiting for the child's end also makes sure that nothing writes to the file any more when it
    // is read.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer's process ended by itself";
    if (!std::filesystem::exists(take)) continue;  // killed before the file was made

    const auto before = file_bytes(take);
    if (before.size() >= take_header_size) {
      // A player may trust the header, so it must not run ahead of the samples even before the
      // repair.
      EXPECT_LE(u32_at(before, 54), before.size() - take_header_size)
          << "the header claims more than the file";
      // Rewritten every 2 s while the take runs.
      if (ms >= 2300) {
        EXPECT_GT(u32_at(before, 54), 0u) << "the header was never brought up to date";
      }
    }
    const auto frames = repair_cut_off_take(take);
    if (!frames) {
      // The one failure allowed: the kill came before a whole sample was in the file.
      EXPECT_EQ(frames.error(), take.string() + " has nothing in it") << "at " << ms << " ms";
      continue;
    }
    const std::uint64_t total = fed->load();
    EXPECT_LE(*frames, total) << "at " << ms << " ms";
    // At most 16384 buffered samples and two blocks of 4800 may be lost: 25984, about half a
    // second at 48 kHz.
    EXPECT_LE(total - *frames, buffer_samples + 2 * block) << "at " << ms << " ms";
    const auto read = read_take_file(take);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->at(0).size(), *frames);
    for (std::uint64_t i = 0; i < *frames; ++i) {
      ASSERT_EQ(read->at(0)[i], static_cast<float>(i)) << "sample " << i << " at " << ms << " ms";
    }
  }
  ::munmap(fed, sizeof(std::atomic<std::uint64_t>));
}

}  // namespace
}  // namespace vantrel::audiofile
