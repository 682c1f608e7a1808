#include "tone/user_presets.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <tuple>

#include "base/file_io.hpp"
#include "base/text.hpp"
#include "tone/preset_json.hpp"
#include "tone/preset_resolution.hpp"

namespace vantrel::tone {

namespace {

constexpr std::string_view user_prefix = "user-";
constexpr std::string_view extension = ".json";
constexpr std::string_view temporary_suffix = ".saving";
// The longest file name the system takes; the preset's temporary name must fit.
constexpr std::size_t max_file_name_bytes = 255;
constexpr std::size_t max_id_bytes = max_file_name_bytes - extension.size() - temporary_suffix.size();

std::string lower_case(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::uint64_t millis_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

// "user-{slug}-{millis}"; a slug too long for the id's budget is cut after a
// whole character and loses the "-" that the cut may leave at its end.
std::string new_user_id(std::string slug, std::uint64_t millis) {
  const std::string tail = fmt::format("-{}", millis);
  const std::size_t budget = max_id_bytes - user_prefix.size() - tail.size();
  if (slug.size() > budget) {
    std::size_t cut = budget;
    while (cut > 0 && (static_cast<unsigned char>(slug[cut]) & 0xC0) == 0x80) --cut;
    slug.resize(cut);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
  }
  return fmt::format("{}{}{}", user_prefix, slug, tail);
}

std::filesystem::path file_of(const std::filesystem::path& folder, std::string_view id) {
  return folder / (std::string(id) + std::string(extension));
}

// Sorted by compare_user_presets, equal ones in the order they came: a sort
// on (family, lower-cased name, first position) keys, each worked out once.
std::vector<Preset> sorted_stably(std::vector<Preset> presets) {
  struct Key {
    const std::string* family;
    std::string name;
    std::size_t position;
  };
  std::vector<Key> keys;
  keys.reserve(presets.size());
  for (std::size_t i = 0; i < presets.size(); ++i)
    keys.push_back({&presets[i].family, lower_case(presets[i].name), i});
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return std::tie(*a.family, a.name, a.position) < std::tie(*b.family, b.name, b.position);
  });
  std::vector<Preset> sorted;
  sorted.reserve(presets.size());
  for (const Key& key : keys) sorted.push_back(std::move(presets[key.position]));
  return sorted;
}

}  // namespace

bool is_user_preset_id(std::string_view id) {
  if (!id.starts_with(user_prefix)) return false;
  // The file and its temporary name must both be names the system takes.
  if (id.size() > max_id_bytes) return false;
  std::size_t pos = 0;
  while (pos < id.size()) {
    auto c = base::next_utf8(id, pos);
    if (!c || base::is_control_char(*c) || base::is_forbidden_name_char(*c) || *c == '.') return false;
  }
  return true;
}

std::string make_preset_slug(std::string_view trimmed_name) {
  const std::string lower = lower_case(trimmed_name);
  std::string slug;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    auto c = base::next_utf8(lower, pos);
    if (!c) {  // not UTF-8: counts as one character that is neither
      ++pos;
      slug.push_back('-');
      continue;
    }
    const UChar32 u = static_cast<UChar32>(*c);
    if (u_isUAlphabetic(u) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0) {
      base::append_utf8(slug, *c);
    } else {
      slug.push_back('-');
    }
  }
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

bool compare_user_presets(const Preset& a, const Preset& b) {
  if (a.family != b.family) return a.family < b.family;
  return lower_case(a.name) < lower_case(b.name);
}

base::Result<Preset> save_user_preset(const std::filesystem::path& folder, Preset preset) {
  return save_user_preset(folder, std::move(preset), millis_now());
}

base::Result<Preset> save_user_preset(const std::filesystem::path& folder, Preset preset,
                                      std::uint64_t now_millis) {
  if (auto spec = resolve_preset(preset); !spec) return base::fail(spec.error());

  std::string name(base::trim_white_space(preset.name));
  if (name.empty()) return base::fail("Give the preset a name.");
  preset.name = std::move(name);
  preset.user = true;
  // Only an id that names a file inside the folder is kept; any other gets a new one.
  if (!is_user_preset_id(preset.id)) preset.id = new_user_id(make_preset_slug(preset.name), now_millis);

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return base::fail(fmt::format("Couldn't make {}: {}", folder.string(), error.message()));

  // Through a temporary file, so a failed write leaves the previous version whole.
  const auto target = file_of(folder, preset.id);
  auto temporary = target;
  temporary += std::string(temporary_suffix);
  auto written = base::write_file_atomically(target, temporary, preset_to_indented_json(preset));
  if (!written) return base::fail(fmt::format("Couldn't save the preset: {}", written.error().error));
  return preset;
}

base::Status delete_user_preset(const std::filesystem::path& folder, std::string_view id) {
  if (!is_user_preset_id(id)) return base::fail("Only your own presets can be deleted.");
  const auto file = file_of(folder, id);
  if (::unlink(file.c_str()) != 0)
    return base::fail(fmt::format("Couldn't delete the preset: {}", base::system_error_text(errno)));
  return {};
}

std::vector<Preset> list_user_presets(const std::filesystem::path& folder) {
  std::vector<Preset> presets;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return presets;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto& entry = *it;
    const std::string file_name = entry.path().filename().string();
    // "x.json", never ".json" alone (a name that is only an extension has none).
    if (file_name.size() <= extension.size() || !file_name.ends_with(extension)) continue;
    // Only a regular file is read, also when a link names it.
    auto text = base::read_file_capped(entry.path(), max_user_preset_bytes);
    if (!text || !base::is_valid_utf8(*text)) continue;
    auto preset = parse_preset(*text);
    if (!preset || !preset_resolves(*preset)) continue;
    presets.push_back(std::move(*preset));
  }
  return sorted_stably(std::move(presets));
}

}  // namespace vantrel::tone
