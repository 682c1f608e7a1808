/*
 * Walks a document from the outside in: `check_project` tests its own fields, gives each track to
 * `check_track`, which passes both region lists to `check_regions`, and ends with `check_score`.
 * The first refusal travels back unchanged through the levels, so a document that breaks several
 * rules reports one of them. The checks change nothing they are given; `check_project_name` alone
 * among them hands back a value, the trimmed name.
 */
#include "model/project_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/float_text.hpp"
#include "base/text.hpp"

namespace vantrel::model {
namespace {

using base::ascii_iequals;

constexpr std::size_t max_name_chars = 80;
constexpr std::size_t max_tracks = 32;
constexpr std::size_t max_measures = 20000;
constexpr std::size_t max_beat_durations = 64;

// Inclusive range; NaN is in no range.
template <typename F>
bool within(F value, F low, F high) {
  // Both comparisons are false for NaN. A negated form such as !(value < low) would let it in.
  return value >= low && value <= high;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

// The first character that a name that becomes a file can't hold: a control
// character, or one of the nine forbidden ones when `forbidden` is on. A byte
// that isn't UTF-8 counts as U+FFFD.
std::optional<char32_t> first_bad_char(std::string_view name, bool forbidden) {
  // `next_utf8` moves `pos` past the character it decodes, which is what ends the loop.
  std::size_t pos = 0;
  while (pos < name.size()) {
    auto c = base::next_utf8(name, pos);
    if (!c) return U'\uFFFD';
    if (base::is_control_char(*c) || (forbidden && base::is_forbidden_name_char(*c))) return c;
  }
  return std::nullopt;
}

bool is_reserved_device_name(std::string_view name) {
  // The stem ends at the first dot, so "con.txt" and "aux.tar.gz" are refused like "CON" and
  // "AUX". Without a dot, `find` gives npos and the stem is the whole name. "com5" is refused too,
  // while "COM10" has five characters and passes.
  const std::string_view stem = name.substr(0, name.find('.'));
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (ascii_iequals(stem, device)) return true;
  }
  return stem.size() == 4 &&
         (ascii_iequals(stem.substr(0, 3), "COM") || ascii_iequals(stem.substr(0, 3), "LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// The beat durations are optional twice over: the list may be absent, and so may single entries,
// and neither counts against the bar. An entry that is there must lie strictly between 0 and 60
// seconds, whereas the ranges for beats and bpm include their ends.
bool playable_measure(const Measure& m) {
  if (m.beatDurations) {
    if (m.beatDurations->size() > max_beat_durations) return false;
    for (const auto& d : *m.beatDurations) {
      if (d && !(std::isfinite(*d) && *d > 0.0 && *d < 60.0)) return false;
    }
  }
  static constexpr std::array<double, 7> beat_types = {1, 2, 4, 8, 16, 32, 64};
  return within(m.beats, 0.0, 64.0) && std::ranges::find(beat_types, m.beatType) != beat_types.end() &&
         within(m.bpm, 5.0, 2000.0);
}

base::Status check_regions(const Track& track, const std::vector<Region>& regions) {
  // Serves the playing regions and those put by alike, so a region in `away` must meet the same
  // rules. The index `take` isn't tested, because one past the end already means the last take;
  // that reading needs `takes` not to be empty.
  for (const Region& region : regions) {
    if (region.length <= 0 || region.takes.empty())
      return base::fail(fmt::format("{} has an empty region", track.name));
    for (const Take& take : region.takes) {
      if (auto s = check_take_file_name(take.file); !s) return s;
      if (take.played) {
        const Played& p = *take.played;
        if (p.score.empty() || p.score.size() > 256 || !within(p.speed, 20.0f, 150.0f)) {
          return base::fail(
              fmt::format("a take of {} says it was played over a score it can't have been", track.name));
        }
      }
    }
  }
  return {};
}

// `index` must be below the track count. Uniqueness is tested against earlier tracks only, so of
// two tracks with the same id the second is refused, under its number counted from 1.
base::Status check_track(const Project& project, std::size_t index) {
  const Track& track = project.tracks[index];
  const auto earlier = std::span(project.tracks).first(index);
  if (track.id.empty() || std::ranges::any_of(earlier, [&](const Track& t) { return t.id == track.id; })) {
    return base::fail(fmt::format("track {} has no id of its own", index + 1));
  }
  // One comparison refuses both mismatches: a guitar track without a preset (true != false) and an
  // audio track with one (false != true).
  if ((track.kind == Kind::guitar) != track.preset.has_value()) {
    return base::fail(
        fmt::format("{} is a guitar track without a sound, or an audio track with one", track.name));
  }
  if (track.score) {
    if (track.kind != Kind::audio || !project.score) {
      return base::fail(fmt::format("{} plays a score the project doesn't follow", track.name));
    }
    // `track.score` holds a value here, so earlier tracks without a score part never compare
    // equal. A project can thus have one backing and one guide track.
    if (std::ranges::any_of(earlier, [&](const Track& t) { return t.score == track.score; })) {
      return base::fail(fmt::format("{} is a second score track of its kind", track.name));
    }
  }
  if (auto s = check_regions(track, track.regions); !s) return s;
  if (auto s = check_regions(track, track.away); !s) return s;
  // A gain that isn't a number would be saved as null, which no reader takes back.
  if (!std::isfinite(track.volume) || !std::isfinite(track.pan)) {
    return base::fail(fmt::format("{} has a volume or pan that isn't a number", track.name));
  }
  return {};
}

}  // namespace

base::Result<std::string> check_project_name(std::string_view raw) {
  // The trimming comes first, so the later rules see the name as it would be kept: " Song. " is
  // refused for its last dot. The empty test must precede `front` and `back`, which need at least
  // one character.
  const std::string_view name = base::trim_white_space(raw);
  if (name.empty()) return base::fail("A project needs a name.");
  if (base::count_utf8_chars(name) > max_name_chars) return base::fail("Keep the name under 80 characters.");
  if (name.front() == '.' || name.back() == '.') return base::fail("A name can't start or end with a dot.");
  if (auto c = first_bad_char(name, true)) {
    return base::fail(fmt::format("A name can't have {} in it.", base::quote_char(*c)));
  }
  if (is_reserved_device_name(name))
    return base::fail(fmt::format("Windows keeps the name {} for itself.", name));
  return std::string(name);
}

base::Status check_take_file_name(std::string_view file) {
  // The order matters: `front` is reached only for a name that isn't empty. The length counts
  // bytes, not characters, and ".wav" alone fails for its leading dot.
  const bool ok = !file.empty() && file.size() <= 255 && file.front() != '.' && !first_bad_char(file, true) &&
                  ends_with_ignoring_case(file, ".wav");
  if (ok) return {};
  return base::fail(fmt::format("{} isn't a take's file", base::quote_text(file)));
}

base::Status check_score_file_name(std::string_view file) {
  static constexpr std::string_view extensions[] = {"gp",  "gpx", "gp3", "gp4",
                                                    "gp5", "xml", "mnx", "musicxml"};
  // Gathers the rules in one lambda so that whichever is broken, the message is the same.
  auto ok = [&] {
    if (file.empty() || file.front() == '.') return false;
    if (file.find_first_of("/\\:") != std::string_view::npos) return false;
    // Control characters too, as in every other name: a NUL or a line break
    // would let a name pass the extension check and mean another file.
    if (first_bad_char(file, false)) return false;
    // The last dot counts: "song.v2.GP5" gives "GP5", which matches "gp5", while "song." gives an
    // empty extension that matches nothing.
    const auto dot = file.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = file.substr(dot + 1);
    return std::ranges::any_of(extensions, [&](std::string_view e) { return ascii_iequals(extension, e); });
  };
  if (ok()) return {};
  return base::fail(fmt::format("{} isn't a score's file in the project's folder", base::quote_text(file)));
}

base::Status check_score(const Score& score) {
  if (auto s = check_score_file_name(score.file); !s) return s;
  if (!within(score.speed, 20.0f, 150.0f)) {
    return base::fail(
        fmt::format("a speed of {} % isn't one the player plays at", base::f32_display_text(score.speed)));
  }
  if (score.measures.empty() || score.measures.size() > max_measures) {
    return base::fail(fmt::format("{} has no bars the app can play", score.title));
  }
  for (const Measure& m : score.measures) {
    if (!playable_measure(m)) {
      // A bar without a written number is called bar 0 in the message.
      return base::fail(fmt::format("{}'s bar {} has a time or tempo the app can't play", score.title,
                                    base::f64_display_text(m.number.value_or(0.0))));
    }
  }
  return {};
}

base::Status check_project(const Project& project) {
  // Only the verdict is used: the trimmed name is dropped and `project.name` keeps any white space
  // around it.
  if (auto name = check_project_name(project.name); !name) return base::fail(std::move(name.error()));
  if (!within(project.bpm, 20.0f, 400.0f)) {
    return base::fail(fmt::format("a tempo of {} isn't one", base::f32_display_text(project.bpm)));
  }
  if (project.beats < 1 || project.beats > 16) {
    return base::fail(fmt::format("{} beats a bar isn't a metre", project.beats));
  }
  // Comes before the loop, so the comparison of each track with all earlier ones stays within 32
  // tracks.
  if (project.tracks.size() > max_tracks) {
    return base::fail(fmt::format("a project has {} tracks at most", max_tracks));
  }
  for (std::size_t i = 0; i < project.tracks.size(); ++i) {
    if (auto s = check_track(project, i); !s) return s;
  }
  if (project.score) return check_score(*project.score);
  return {};
}

// The pointer leads into `project.tracks`, so it lasts only while that list is neither changed nor
// destroyed. A `selected` that names an audio track finds nothing.
const Track* find_selected_track(const Project& project) {
  for (const Track& track : project.tracks) {
    if (track.id == project.selected && track.kind == Kind::guitar) return &track;
  }
  return nullptr;
}

}  // namespace vantrel::model
