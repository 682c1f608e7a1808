/*
 * Moves audio, scores, renders and take samples between the page, the disk and the project's
 * folder. The bodies check their arguments and send any audio request on the calling thread, then
 * wait for the reply and do the slow work on the blocking pool, whose completion handler answers
 * the page. Audio that is imported or rendered is first written into the project's folder and then
 * registered with the audio state through `add_written_audio`. Scores are just files in that
 * folder, while take samples come from the audio side and touch no file here.
 */
#include "commands/file_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/audio_state.hpp"
#include "audiofile/audio_import.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"
#include "commands/arguments.hpp"
#include "commands/audio_replies_json.hpp"
#include "commands/path_text.hpp"
#include "commands/replies.hpp"
#include "commands/uploads.hpp"
#include "model/project_checks.hpp"

namespace vantrel::commands {
namespace {

constexpr std::string_view render_refused = "The score's render isn't one the app can keep.";
constexpr std::string_view stretch_refused = "That stretch of the take is too long to check.";

// The shared audio state, or null after answering "the audio thread stopped".
std::shared_ptr<app::Audio> audio_or_reject(const Context& cx, const Responder& answer) {
  // On null the call has been answered already, so the caller must return without answering again.
  auto audio = cx.states->find<app::Audio>();
  if (!audio) reject(answer, std::string(app::audio_thread_stopped));
  return audio;
}

// The work lambdas aren't mutable, so a reply captured by value would be const inside them;
// through the pointer they can wait on it.
template <typename T>
std::shared_ptr<app::AudioReply<T>> shared_reply(app::AudioReply<T> reply) {
  return std::make_shared<app::AudioReply<T>>(std::move(reply));
}

// Registers a file just written into `folder` and answers its JSON reply.
base::Result<std::string> add_written_audio(app::Audio& audio, const std::filesystem::path& folder,
                                            app::DecodedAudio decoded) {
  // Blocks until the audio side has answered, so it belongs in pool work and not on the event
  // loop. The file must be in `folder` before this is called.
  auto added = app::wait_audio_answer(app::ask_add_audio(audio, folder, std::move(decoded)));
  if (!added) return base::fail(std::move(added.error()));
  return imported_audio_json(*added);
}

void import_audio_body(const Context& cx, Call call, Responder answer) {
  auto text = read_arg<std::string>(call, "path");
  if (!text) return reject(answer, text.error());
  auto path = path_from_text(*text);
  if (!path) return reject(answer, path.error());
  auto audio = audio_or_reject(cx, answer);
  if (!audio) return;
  auto sent = app::ask_project_folder(*audio);
  if (!sent) return reject(answer, sent.error());
  // The lambda shares ownership of the audio state, because it sends a second request, the
  // registration, once the file has been imported.
  cx.pool->run_blocking<std::string>(
      [audio, folder_reply = shared_reply(std::move(*sent)), path = *path]() -> base::Result<std::string> {
        auto folder = app::wait_audio_answer(*folder_reply);
        if (!folder) return base::fail(std::move(folder.error()));
        auto imported = audiofile::import_audio_file(path, *folder);
        if (!imported) return base::fail(std::move(imported.error()));
        return add_written_audio(*audio, *folder, {std::move(imported->file), std::move(imported->channels)});
      },
      [answer](base::Result<std::string> json) { answer_result(answer, std::move(json)); });
}

// Needs neither the open project nor the audio state: the path is read where it lies, and the page
// gets the raw bytes, not JSON.
void score_file_at_body(const Context& cx, Call call, Responder answer) {
  auto text = read_arg<std::string>(call, "path");
  if (!text) return reject(answer, text.error());
  auto path = path_from_text(*text);
  if (!path) return reject(answer, path.error());
  cx.pool->run_blocking<std::string>([path = *path] { return read_score_file(path); },
                                     [answer](base::Result<std::string> bytes) {
                                       if (!bytes) return reject(answer, std::move(bytes.error()));
                                       answer_bytes(answer, std::move(*bytes));
                                     });
}

void keep_score_body(const Context& cx, Call call, Responder answer) {
  auto upload = uploaded_file_name(call);
  if (!upload) return reject(answer, upload.error());
  // The kind is judged before the size, so a huge file that is no score is told so and not that it
  // is too big. Past the cap only the first bytes were read, which is why the size test uses
  // `length` and not the size of `bytes`.
  const auto kind = sniff_score_file(upload->bytes, upload->length);
  if (!kind) return reject(answer, "That isn't a score's file.");
  if (upload->length > largest_score_file) return reject(answer, "That score's file is too big.");
  auto audio = audio_or_reject(cx, answer);
  if (!audio) return;
  auto sent = app::ask_project_folder(*audio);
  if (!sent) return reject(answer, sent.error());
  cx.pool->run_blocking<std::string>(
      [folder_reply = shared_reply(std::move(*sent)), kind = std::string(*kind),
       bytes = std::make_shared<std::string>(std::move(upload->bytes))]() -> base::Result<std::string> {
        auto folder = app::wait_audio_answer(*folder_reply);
        if (!folder) return base::fail(std::move(folder.error()));
        auto kept = keep_score_file(*folder, kind, *bytes);
        if (!kept) return base::fail(std::move(kept.error()));
        // The answer is the file's name as a JSON string, which can differ from "Score" plus the
        // kind when that name was taken.
        Writer w;
        w.string(*kept);
        return w.take();
      },
      [answer](base::Result<std::string> json) { answer_result(answer, std::move(json)); });
}

void kept_score_body(const Context& cx, Call call, Responder answer) {
  auto file = read_arg<std::string>(call, "file");
  if (!file) return reject(answer, file.error());
  // The name comes from the page and is joined to the project's folder below. An absolute path on
  // the right of `/` would replace the folder altogether, so the check has to come before the
  // join.
  if (auto checked = model::check_score_file_name(*file); !checked) return reject(answer, checked.error());
  auto audio = audio_or_reject(cx, answer);
  if (!audio) return;
  auto sent = app::ask_project_folder(*audio);
  if (!sent) return reject(answer, sent.error());
  cx.pool->run_blocking<std::string>(
      [folder_reply = shared_reply(std::move(*sent)), file = *file]() -> base::Result<std::string> {
        auto folder = app::wait_audio_answer(*folder_reply);
        if (!folder) return base::fail(std::move(folder.error()));
        auto bytes = base::read_file_capped(*folder / file, largest_score_file);
        if (bytes) return std::move(*bytes);
        // A file over the cap gets its own wording; any other failure keeps the reader's text.
        const std::string why = bytes.error().kind == base::ReadFailure::Kind::too_large
                                    ? std::string("it's bigger than 20 MiB")
                                    : std::move(bytes.error().error);
        return base::fail(fmt::format("The project's score ({}) couldn't be read: {}", file, why));
      },
      [answer](base::Result<std::string> bytes) {
        if (!bytes) return reject(answer, std::move(bytes.error()));
        answer_bytes(answer, std::move(*bytes));
      });
}

// The render's two channels, or none when a sample isn't finite.
std::optional<audiofile::Channels> split_render(const std::string& body) {
  // A frame is 8 bytes, the left sample and then the right, 4 bytes each. A body of 24 bytes has 3
  // frames, and frame 1 has its left sample at byte 8 and its right at byte 12. The division would
  // drop a partial frame, but the caller has refused such lengths. The samples are copied with
  // memcpy because the body's bytes needn't be aligned for floats.
  const std::size_t frames = body.size() / 8;
  audiofile::Channels channels(2, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    std::memcpy(&channels[0][i], body.data() + 8 * i, 4);
    std::memcpy(&channels[1][i], body.data() + 8 * i + 4, 4);
  }
  // The page's samples are little-endian, so a big-endian machine swaps each one. This has to come
  // before the finite check, which would otherwise judge the wrong values.
  if constexpr (std::endian::native != std::endian::little) {
    for (auto& channel : channels) {
      for (float& s : channel) s = std::bit_cast<float>(std::byteswap(std::bit_cast<std::uint32_t>(s)));
    }
  }
  // One NaN or infinity refuses the whole render, before anything is written to disk or given to
  // the audio side.
  for (const auto& channel : channels) {
    for (const float s : channel) {
      if (!std::isfinite(s)) return std::nullopt;
    }
  }
  return channels;
}

void keep_render_body(const Context& cx, Call call, Responder answer) {
  auto upload = uploaded_file_name(call);
  if (!upload) return reject(answer, upload.error());
  const std::uint64_t size = upload->length;
  // A length of 12 is one and a half frames and is refused. Past the cap the table lets none of
  // the body be read, so the length has to be judged here, before the split relies on the bytes.
  if (size == 0 || size % 8 != 0 || size > largest_render_body)
    return reject(answer, std::string(render_refused));
  auto audio = audio_or_reject(cx, answer);
  if (!audio) return;
  auto sent = app::ask_project_folder(*audio);
  if (!sent) return reject(answer, sent.error());
  // Held by pointer so that the work, whose captures are const, can still empty the body.
  auto shared_upload = std::make_shared<Upload>(std::move(*upload));
  cx.pool->run_blocking<std::string>(
      [audio, folder_reply = shared_reply(std::move(*sent)), shared_upload]() -> base::Result<std::string> {
        auto channels = split_render(shared_upload->bytes);
        // Swapping with an empty string gives the memory back, which `clear()` needn't do. The
        // split copied every sample, so body and channels would otherwise both stay in memory
        // through the wait and the write.
        std::string().swap(shared_upload->bytes);  // the body isn't needed past its split
        if (!channels) return base::fail(std::string(render_refused));
        auto folder = app::wait_audio_answer(*folder_reply);
        if (!folder) return base::fail(std::move(folder.error()));
        std::string name(base::trim_white_space(shared_upload->name));
        // A name of nothing but white space counts as none, so the file is then based on "Score".
        if (name.empty()) name = "Score";
        auto file =
            audiofile::save_new_wav_file(*folder, audiofile::clean_file_name(name) + ".wav", *channels);
        if (!file) return base::fail(std::move(file.error()));
        // The samples go along with the new file's name, so the file needn't be read back to
        // register it.
        return add_written_audio(*audio, *folder, {std::move(*file), std::move(*channels)});
      },
      [answer](base::Result<std::string> json) { answer_result(answer, std::move(json)); });
}

void take_samples_body(const Context& cx, Call call, Responder answer) {
  auto file = read_arg<std::string>(call, "file");
  if (!file) return reject(answer, file.error());
  auto from = read_arg<std::int64_t>(call, "from");
  if (!from) return reject(answer, from.error());
  auto to = read_arg<std::int64_t>(call, "to");
  if (!to) return reject(answer, to.error());
  // Name and stretch are both judged before the audio side is asked, so a bad request costs it
  // nothing. The bound on the stretch also limits the buffer that `take_stretch_bytes` allocates,
  // since that grows with the distance asked for and not with the take's length.
  if (auto checked = model::check_take_file_name(*file); !checked) return reject(answer, checked.error());
  // With `from` below `to`, their distance always fits unsigned 64 bits.
  if (*from >= *to || static_cast<std::uint64_t>(*to) - static_cast<std::uint64_t>(*from) >
                          std::uint64_t{longest_take_stretch})
    return reject(answer, std::string(stretch_refused));
  auto audio = audio_or_reject(cx, answer);
  if (!audio) return;
  auto sent = app::ask_take_samples(*audio, *file);
  if (!sent) return reject(answer, sent.error());
  cx.pool->run_blocking<std::string>(
      [reply = shared_reply(std::move(*sent)), file = *file, from = *from,
       to = *to]() -> base::Result<std::string> {
        auto take = app::wait_audio_answer(*reply);
        if (!take) return base::fail(std::move(take.error()));
        // The reply carries the left channel alone, so a take with a right one is refused, not cut
        // down to half of its sound.
        if (take->right)
          return base::fail(
              fmt::format("{} isn't a guitar's take: only takes recorded here are checked.", file));
        return take_stretch_bytes(*take->left, from, to);
      },
      [answer](base::Result<std::string> bytes) {
        if (!bytes) return reject(answer, std::move(bytes.error()));
        answer_bytes(answer, std::move(*bytes));
      });
}

}  // namespace

// Reads a score from anywhere on disk and returns its bytes if their content is of a known kind;
// the file's extension isn't looked at. Each failure names the file, and the wording tells apart
// one that can't be opened, can't be read, is too big or isn't a score.
base::Result<std::string> read_score_file(const std::filesystem::path& path) {
  const std::string name = audiofile::display_name(path);
  const auto too_big = [&] { return base::fail(fmt::format("{} is too big to be a score.", name)); };
  const auto unreadable = [&](std::string_view error) {
    return base::fail(fmt::format("Couldn't read {}: {}", name, error));
  };
  // Looked up first: only a name that can't be looked up is a file that
  // couldn't be opened; a folder or a FIFO found there fails the reading.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return base::fail(fmt::format("Couldn't open {}: {}", name, base::system_error_text(errno)));
  // Refuses a file that is too big before it is opened.
  if (static_cast<std::uint64_t>(info.st_size) > largest_score_file) return too_big();
  auto fd = base::open_regular_file(path);
  if (!fd) return unreadable(fd.error().error);
  // Asks again through the descriptor, because the path may name another file by now or the file
  // may have changed. This size, once checked, sets the buffer below, so at most one byte over the
  // cap is allocated.
  if (::fstat(fd->get(), &info) != 0) return unreadable(base::system_error_text(errno));
  if (static_cast<std::uint64_t>(info.st_size) > largest_score_file) return too_big();
  // One byte more than allowed is asked for, to see a file that grew since.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  // A negative result is an error number with its sign turned. A file of 100 bytes is read into
  // 101 and gives 100; one at the cap that has grown gives one byte more than the cap and is
  // refused below.
  const ssize_t n =
      base::pread_full(fd->get(), reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), 0);
  if (n < 0) return unreadable(base::system_error_text(static_cast<int>(-n)));
  if (static_cast<std::uint64_t>(n) > largest_score_file) return too_big();
  // Cuts off the spare byte, and more if the file has shrunk since its size was taken.
  bytes.resize(static_cast<std::size_t>(n));
  if (!sniff_score_file(bytes))
    return base::fail(fmt::format("{} isn't a score this app opens (Guitar Pro, MusicXML or MNX).", name));
  return bytes;
}

// Writes the bytes under the first free name and returns it. With the kind "gp" and both
// "Score.gp" and "Score 2.gp" taken, the file becomes "Score 3.gp". Creating the file is itself
// the test for a free name, so two calls at once can't end up with the same one.
base::Result<std::string> keep_score_file(const std::filesystem::path& folder, std::string_view kind,
                                          std::string_view bytes) {
  const auto failed = [](int error) {
    return base::fail("Couldn't keep the score in the project's folder: " + base::system_error_text(error));
  };
  for (std::uint64_t n = 1;; ++n) {
    std::string name = n == 1 ? fmt::format("Score.{}", kind) : fmt::format("Score {}.{}", n, kind);
    const std::filesystem::path path = folder / name;
    // Created new: a name that anything holds, a dangling link included, is taken.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
      // Only a taken name is worth another number. A missing folder or a full disk would fail for
      // each number alike, and the loop would never end.
      if (errno == EEXIST) continue;
      return failed(errno);
    }
    if (const int error = base::write_all(fd.get(), bytes); error != 0) {
      // Lets go of the descriptor and removes the file, so a half-written score doesn't stay
      // behind and hold its name. The code in `error` was saved before, so what these calls do to
      // `errno` doesn't matter.
      fd = base::UniqueFd();
      ::unlink(path.c_str());
      return failed(error);
    }
    // The bare name and not the path: `kept_score` takes a name like this and joins it to the
    // project's folder again.
    return name;
  }
}

// Returns 4 bytes for each frame from `from` up to but not including `to`, with zeros where the
// take has no sample. For a take of 10 samples, -2 to 3 gives 20 bytes: 8 of zeros, then samples 0
// to 2. From 12 to 15, both ends clamp to 10, nothing is copied and 12 zero bytes come back.
// `from` must not be above `to`.
std::string take_stretch_bytes(const std::vector<float>& take, std::int64_t from, std::int64_t to) {
  // Subtracted as unsigned, since the signed difference of two far ends could overflow. From -2 to
  // 3 the wrapped result is still 5.
  const auto frames =
      static_cast<std::size_t>(static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from));
  std::string bytes(frames * 4, '\0');
  const auto length = static_cast<std::int64_t>(take.size());
  const std::int64_t first = std::clamp<std::int64_t>(from, 0, length);
  const std::int64_t last = std::clamp<std::int64_t>(to, 0, length);
  if (first < last) {
    // `first` can't be below `from` here: a start past the take's end would have left `first`
    // equal to `last`. The offset skips the zeros that stand for frames before the take.
    char* out = bytes.data() + static_cast<std::size_t>(first - from) * 4;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, take.data() + first, static_cast<std::size_t>(last - first) * 4);
    } else {
      // On a big-endian machine each sample is swapped, so the page gets little-endian floats
      // either way.
      for (std::int64_t f = first; f < last; ++f, out += 4) {
        const std::uint32_t word =
            std::byteswap(std::bit_cast<std::uint32_t>(take[static_cast<std::size_t>(f)]));
        std::memcpy(out, &word, 4);
      }
    }
  }
  return bytes;
}

// The names have to match the command table exactly: `add` stores nothing for one that isn't in
// it, and `invoke` then never reaches the body.
void add_file_commands(Dispatcher& dispatcher) {
  dispatcher.add("import_audio", import_audio_body);
  dispatcher.add("score_file_at", score_file_at_body);
  dispatcher.add("keep_score", keep_score_body);
  dispatcher.add("kept_score", kept_score_body);
  dispatcher.add("keep_render", keep_render_body);
  dispatcher.add("take_samples", take_samples_body);
}

}  // namespace vantrel::commands
