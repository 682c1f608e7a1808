#include "commands/argument_records.hpp"

#include <array>

namespace vantrel::commands {
namespace {

constexpr Need req = Need::required;
constexpr Need def = Need::defaulted;
constexpr Need opt = Need::optional;

template <typename T>
base::Result<T> read_whole(const Value& v) {
  T out{};
  if (auto s = from_value(v, out); !s) return base::fail(s.error());
  return out;
}

template <typename E, std::size_t N>
base::Status read_enum(const Value& v, E& out, const std::array<std::string_view, N>& words) {
  auto index = read_word(v, words);
  if (!index) return base::fail(index.error());
  out = static_cast<E>(*index);
  return {};
}

}  // namespace

base::Status from_value(const Value& v, model::Kind& out) {
  static constexpr std::array<std::string_view, 2> words = {"guitar", "audio"};
  return read_enum(v, out, words);
}

base::Status from_value(const Value& v, model::ScorePart& out) {
  static constexpr std::array<std::string_view, 2> words = {"backing", "guide"};
  return read_enum(v, out, words);
}

base::Status from_value(const Value& v, audiofile::Format& out) {
  static constexpr std::array<std::string_view, 3> words = {"wav", "flac", "mp3"};
  return read_enum(v, out, words);
}

base::Status from_value(const Value& v, model::Cycle& out) {
  static constexpr FieldSpec fields[] = {{"on", req}, {"from", req}, {"to", req}};
  model::Cycle r;
  auto s = read_record(v, {"struct Cycle", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0:
        return from_value(x, r.on);
      case 1:
        return from_value(x, r.from);
      default:
        return from_value(x, r.to);
    }
  });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, model::Played& out) {
  static constexpr FieldSpec fields[] = {{"score", req}, {"part", req}, {"speed", req}, {"practice", def}};
  model::Played r;
  auto s = read_record(v, {"struct Played", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0:
        return from_value(x, r.score);
      case 1:
        return from_value(x, r.part);
      case 2:
        return from_value(x, r.speed);
      default:
        return from_value(x, r.practice);
    }
  });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, model::Take& out) {
  static constexpr FieldSpec fields[] = {{"file", req}, {"origin", req}, {"played", opt}};
  model::Take r;
  auto s = read_record(v, {"struct Take", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0:
        return from_value(x, r.file);
      case 1:
        return from_value(x, r.origin);
      default:
        return from_value(x, r.played);
    }
  });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, model::Region& out) {
  static constexpr FieldSpec fields[] = {{"id", req},      {"start", req}, {"length", req}, {"fadeIn", def},
                                         {"fadeOut", def}, {"takes", req}, {"take", def}};
  model::Region r;
  auto s = read_record(v, {"struct Region", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0:
        return from_value(x, r.id);
      case 1:
        return from_value(x, r.start);
      case 2:
        return from_value(x, r.length);
      case 3:
        return from_value(x, r.fadeIn);
      case 4:
        return from_value(x, r.fadeOut);
      case 5:
        return from_value(x, r.takes);
      default:
        return from_value(x, r.take);
    }
  });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, model::Track& out) {
  static constexpr FieldSpec fields[] = {{"id", req},    {"name", req},    {"kind", def}, {"preset", opt},
                                         {"saved", opt}, {"volume", def},  {"pan", def},  {"mute", def},
                                         {"solo", def},  {"regions", def}, {"away", def}, {"score", opt}};
  model::Track r;
  auto s = read_record(v, {"struct Track", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0:
        return from_value(x, r.id);
      case 1:
        return from_value(x, r.name);
      case 2:
        return from_value(x, r.kind);
      case 3:
        return from_value(x, r.preset);
      case 4:
        return from_value(x, r.saved);
      case 5:
        return from_value(x, r.volume);
      case 6:
        return from_value(x, r.pan);
      case 7:
        return from_value(x, r.mute);
      case 8:
        return from_value(x, r.solo);
      case 9:
        return from_value(x, r.regions);
      case 10:
        return from_value(x, r.away);
      default:
        return from_value(x, r.score);
    }
  });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, model::Measure& out) {
  static constexpr FieldSpec fields[] = {{"number", opt},        {"scoreIndex", opt}, {"reprise", def},
                                         {"beats", req},         {"beatType", req},   {"bpm", req},
                                         {"beatDurations", opt}, {"skipped", def}};
  model::Measure r;
  auto s = read_record(v, {"struct Measure", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0:
        return from_value(x, r.number);
      case 1:
        return from_value(x, r.scoreIndex);
      case 2:
        return from_value(x, r.reprise);
      case 3:
        return from_value(x, r.beats);
      case 4:
        return from_value(x, r.beatType);
      case 5:
        return from_value(x, r.bpm);
      case 6:
        return from_value(x, r.beatDurations);
      default:
        return from_value(x, r.skipped);
    }
  });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, model::Section& out) {
  static constexpr FieldSpec fields[] = {{"first", req}, {"last", req}, {"label", req}};
  model::Section r;
  auto s = read_record(v, {"struct Section", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0:
        return from_value(x, r.first);
      case 1:
        return from_value(x, r.last);
      default:
        return from_value(x, r.label);
    }
  });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, model::Score& out) {
  static constexpr FieldSpec fields[] = {{"id", def},       {"title", req},    {"file", req},
                                         {"part", req},     {"partName", def}, {"speed", req},
                                         {"measures", req}, {"sections", def}};
  model::Score r;
  auto s = read_record(v, {"struct Score", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0:
        return from_value(x, r.id);
      case 1:
        return from_value(x, r.title);
      case 2:
        return from_value(x, r.file);
      case 3:
        return from_value(x, r.part);
      case 4:
        return from_value(x, r.partName);
      case 5:
        return from_value(x, r.speed);
      case 6:
        return from_value(x, r.measures);
      default:
        return from_value(x, r.sections);
    }
  });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, model::Project& out) {
  static constexpr FieldSpec fields[] = {{"version", def},  {"name", req},  {"bpm", req},
                                         {"beats", req},    {"cycle", def}, {"tracks", req},
                                         {"selected", def}, {"score", opt}};
  model::Project r;
  auto s = read_record(v, {"struct Project", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0:
        return from_value(x, r.version);
      case 1:
        return from_value(x, r.name);
      case 2:
        return from_value(x, r.bpm);
      case 3:
        return from_value(x, r.beats);
      case 4:
        return from_value(x, r.cycle);
      case 5:
        return from_value(x, r.tracks);
      case 6:
        return from_value(x, r.selected);
      default:
        return from_value(x, r.score);
    }
  });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, tone::Target& out) {
  static constexpr FieldSpec fields[] = {{"block", req}, {"param", req}, {"from", req}, {"to", req}};
  tone::Target r;
  auto s = read_record(v, {"struct Target", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0: {
        std::uint64_t block = 0;
        auto read = from_value(x, block);
        r.block = static_cast<std::size_t>(block);
        return read;
      }
      case 1:
        return from_value(x, r.param);
      case 2:
        return from_value(x, r.from);
      default:
        return from_value(x, r.to);
    }
  });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, tone::Knob& out) {
  static constexpr FieldSpec fields[] = {{"value", req}, {"targets", req}};
  tone::Knob r;
  auto s = read_record(v, {"struct Knob", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    if (i == 0) return from_value(x, r.value);
    return from_value(x, r.targets);
  });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, tone::BlockSpec& out) {
  static constexpr FieldSpec fields[] = {{"type", req}, {"on", def}, {"label", opt}};
  tone::BlockSpec r;
  auto s = read_record(
      v, {"struct BlockSpec", fields, false},
      [&](std::size_t i, const Value& x) -> base::Status {
        switch (i) {
          case 0:
            return from_value(x, r.type);
          case 1:
            return from_value(x, r.on);
          default:
            return from_value(x, r.label);
        }
      },
      [&](const std::string& key, const Value& x) -> base::Status {
        r.settings.insert_or_assign(key, x);
        return {};
      });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, tone::Preset& out) {
  static constexpr FieldSpec fields[] = {{"id", req},    {"name", req},  {"family", req}, {"note", def},
                                         {"input", def}, {"level", def}, {"blocks", req}, {"knobs", def},
                                         {"base", opt},  {"user", def}};
  tone::Preset r;
  auto s = read_record(v, {"struct Preset", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0:
        return from_value(x, r.id);
      case 1:
        return from_value(x, r.name);
      case 2:
        return from_value(x, r.family);
      case 3:
        return from_value(x, r.note);
      case 4:
        return from_value(x, r.input);
      case 5:
        return from_value(x, r.level);
      case 6:
        return from_value(x, r.blocks);
      case 7:
        return from_value(x, r.knobs);
      case 8:
        return from_value(x, r.base);
      default:
        return from_value(x, r.user);
    }
  });
  if (s) out = std::move(r);
  return s;
}

base::Status from_value(const Value& v, app::SoundConfig& out) {
  static constexpr FieldSpec fields[] = {{"input", req}, {"channel", req}, {"output", req}, {"buffer", req}};
  app::SoundConfig r;
  auto s = read_record(v, {"struct Config", fields}, [&](std::size_t i, const Value& x) -> base::Status {
    switch (i) {
      case 0:
        return from_value(x, r.input);
      case 1:
        return from_value(x, r.channel);
      case 2:
        return from_value(x, r.output);
      default:
        return from_value(x, r.buffer);
    }
  });
  if (s) out = std::move(r);
  return s;
}

base::Result<model::Project> project_from_value(const Value& v) { return read_whole<model::Project>(v); }
base::Result<model::Score> score_from_value(const Value& v) { return read_whole<model::Score>(v); }
base::Result<tone::Preset> preset_from_value(const Value& v) { return read_whole<tone::Preset>(v); }
base::Result<audiofile::Format> format_from_value(const Value& v) { return read_whole<audiofile::Format>(v); }
base::Result<app::SoundConfig> config_from_value(const Value& v) { return read_whole<app::SoundConfig>(v); }

}  // namespace vantrel::commands
