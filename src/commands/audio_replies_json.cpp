/*
 * Turns the answers of the audio control thread and the export into JSON text, field by field
 * through a Writer. The functions returning a string each build one whole reply: they make their
 * own Writer, open the outer value, write keys and values in turn, close it and hand the text out
 * with take(). The functions that are given a Writer add one value at its current place, so
 * replies can nest them after a key or inside an array. Nothing is shared between calls, and the
 * order of the statements is the order of the keys in the text.
 */
#include "commands/audio_replies_json.hpp"

#include "commands/path_text.hpp"
#include "commands/replies.hpp"
#include "model/project_json.hpp"

namespace vantrel::commands {
namespace {

// Writes only the array, so the caller writes the key first. An empty list gives [], and a value
// that isn't finite still takes its place as null: 0.5, NaN, 0.25 becomes [0.5,null,0.25], which
// keeps later elements at their index.
void write_f32_list(Writer& w, const std::vector<float>& values) {
  w.begin_array();
  for (const float value : values) w.f32(value);
  w.end_array();
}

void write_text_list(Writer& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& text : texts) w.string(text);
  w.end_array();
}

}  // namespace

// A state without a case of its own reads as "stopped", so a new state needs a case here before
// the page can tell it apart.
std::string_view transport_state_word(engine::TransportState state) {
  switch (state) {
    case engine::TransportState::count_in:
      return "countIn";
    case engine::TransportState::recording:
      return "recording";
    case engine::TransportState::playing:
      return "playing";
    default:
      return "stopped";
  }
}

// WAV is the fallback here: a format without its own case is announced as "wav".
std::string_view format_word(audiofile::Format format) {
  switch (format) {
    case audiofile::Format::flac:
      return "flac";
    case audiofile::Format::mp3:
      return "mp3";
    default:
      return "wav";
  }
}

// Shared by the reply for a single take and the "recovered" list of an opened project, so a key
// changed here changes in both.
void write_recorded_take(Writer& w, const app::RecordedTake& take) {
  w.begin_object();
  write_text_field(w, "track", take.track);
  write_text_field(w, "file", take.file);
  write_u64_field(w, "frames", take.frames);
  w.key("peaks");
  write_f32_list(w, take.peaks);
  write_i64_field(w, "start", take.start);
  write_i64_field(w, "length", take.length);
  w.key("origins");
  w.begin_array();
  for (const auto origin : take.origins) w.integer(origin);
  w.end_array();
  w.end_object();
}

void write_take_peaks(Writer& w, const app::TakePeaks& peaks) {
  w.begin_object();
  write_u64_field(w, "frames", peaks.frames);
  w.key("peaks");
  write_f32_list(w, peaks.peaks);
  write_u64_field(w, "channels", peaks.channels);
  w.end_object();
}

void write_unused_takes(Writer& w, const app::UnusedTakes& unused) {
  w.begin_object();
  write_u64_field(w, "files", unused.files);
  write_u64_field(w, "bytes", unused.bytes);
  write_text_field(w, "bin", unused.bin);
  w.end_object();
}

// The bare word null is already a complete JSON reply, so no Writer is needed. It differs from
// text_json("null"), which gives a quoted string.
std::string recorded_take_json(const std::optional<app::RecordedTake>& take) {
  if (!take) return "null";
  Writer w;
  write_recorded_take(w, *take);
  return w.take();
}

std::string opened_project_json(const app::OpenedProject& opened) {
  Writer w;
  w.begin_object();
  w.key("project");
  model::write_project(w, opened.project);
  w.key("takes");
  w.begin_object();
  // The take's file is the key and its peaks are the value, so the page looks a take up by file
  // instead of searching a list. With no takes this stays an empty object, not null.
  for (const auto& [file, peaks] : opened.takes) {
    w.key(file);
    write_take_peaks(w, peaks);
  }
  w.end_object();
  w.key("missing");
  write_text_list(w, opened.missing);
  // The folder is a path and may not be UTF-8, so it goes through display_text before it becomes
  // JSON text.
  write_text_field(w, "folder", display_text(opened.folder));
  write_u64_field(w, "peakFrames", opened.peak_frames);
  w.key("recovered");
  w.begin_array();
  for (const auto& take : opened.recovered) write_recorded_take(w, take);
  w.end_array();
  w.key("unused");
  write_unused_takes(w, opened.unused);
  w.end_object();
  return w.take();
}

std::string project_applied_json(const app::ProjectApplied& applied) {
  Writer w;
  w.begin_object();
  base::json::write_f32_field(w, "latencyMs", applied.latency_ms);
  write_optional_text_field(w, "saveError", applied.save_error);
  w.end_object();
  return w.take();
}

std::string cleaned_up_json(const app::CleanedUp& cleaned) {
  Writer w;
  w.begin_object();
  write_u64_field(w, "files", cleaned.files);
  write_u64_field(w, "bytes", cleaned.bytes);
  w.key("failed");
  write_text_list(w, cleaned.failed);
  w.key("unused");
  // These are the figures carried in the clean-up's own answer, in the same form as "unused" of an
  // opened project. The "files" and "bytes" above sit one level higher and are separate counts.
  write_unused_takes(w, cleaned.unused);
  w.end_object();
  return w.take();
}

std::string imported_audio_json(const app::ImportedAudio& imported) {
  Writer w;
  w.begin_object();
  write_text_field(w, "file", imported.file);
  write_u64_field(w, "frames", imported.frames);
  w.key("peaks");
  write_f32_list(w, imported.peaks);
  write_u64_field(w, "channels", imported.channels);
  w.end_object();
  return w.take();
}

std::string meter_reading_json(const app::MeterReading& reading) {
  Writer w;
  w.begin_object();
  base::json::write_bool_field(w, "running", reading.running);
  base::json::write_f32_field(w, "inDb", reading.inDb);
  base::json::write_f32_field(w, "outDb", reading.outDb);
  w.key("channelsDb");
  write_f32_list(w, reading.channelsDb);
  write_u64_field(w, "dropouts", reading.dropouts);
  write_u64_field(w, "inPeriod", reading.inPeriod);
  write_u64_field(w, "outPeriod", reading.outPeriod);
  write_u64_field(w, "inputRate", reading.inputRate);
  base::json::write_f32_field(w, "heldMs", reading.heldMs);
  w.key("gapsMs");
  // The key is already written, so both branches must write exactly one value. A pair of 1.5 and
  // 4.5 becomes [1.5,4.5], first before second; no pair gives null rather than an empty array.
  if (reading.gapsMs) {
    w.begin_array();
    w.f32(reading.gapsMs->first);
    w.f32(reading.gapsMs->second);
    w.end_array();
  } else {
    w.null();
  }
  write_text_field(w, "mode", transport_state_word(reading.mode));
  write_i64_field(w, "position", reading.position);
  write_i64_field(w, "recordFrom", reading.recordFrom);
  write_u64_field(w, "recorded", reading.recorded);
  write_u64_field(w, "overruns", reading.overruns);
  w.key("peaks");
  write_f32_list(w, reading.peaks);
  base::json::write_f32_field(w, "tunerHz", reading.tunerHz);
  w.end_object();
  return w.take();
}

std::string export_setup_json(const ExportSetup& setup) {
  Writer w;
  w.begin_object();
  write_text_field(w, "folder", setup.folder);
  w.key("formats");
  w.begin_array();
  for (const auto format : setup.formats) w.string(format_word(format));
  w.end_array();
  write_optional_text_field(w, "mp3Missing", setup.mp3Missing);
  w.end_object();
  return w.take();
}

std::string export_result_json(const std::optional<audiofile::ExportResult>& result) {
  if (!result) return "null";
  Writer w;
  w.begin_object();
  write_text_field(w, "path", display_text(result->path));
  write_u64_field(w, "frames", result->frames);
  base::json::write_f32_field(w, "peakDb", result->peakDb);
  write_u64_field(w, "clipped", result->clipped);
  w.end_object();
  return w.take();
}

// The reply is an array at the top level, in the order of the entries given; no entries gives [].
std::string project_entries_json(const std::vector<model::ProjectEntry>& entries) {
  Writer w;
  w.begin_array();
  for (const auto& entry : entries) {
    w.begin_object();
    write_text_field(w, "name", entry.name);
    write_u64_field(w, "modified", entry.modified);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::string device_list_json(const devices::DeviceList& list) {
  Writer w;
  w.begin_object();
  w.key("inputs");
  w.begin_array();
  for (const auto& input : list.inputs) {
    w.begin_object();
    write_text_field(w, "name", input.name);
    write_u64_field(w, "channels", input.channels);
    w.end_object();
  }
  w.end_array();
  // Outputs are plain names, while each input above is an object because it also carries its
  // channel count.
  w.key("outputs");
  write_text_list(w, list.outputs);
  write_optional_text_field(w, "defaultInput", list.default_input);
  write_optional_text_field(w, "defaultOutput", list.default_output);
  write_text_field(w, "host", list.host);
  w.end_object();
  return w.take();
}

std::string sound_started_json(const app::SoundStarted& started) {
  Writer w;
  w.begin_object();
  write_text_field(w, "path", started.path);
  write_optional_u64_field(w, "buffer", started.buffer);
  w.key("reportedMs");
  // An absent time and one that isn't finite both reach the page as null, so it can't tell the two
  // apart.
  if (started.reported_ms) {
    w.f32(*started.reported_ms);  // null when not finite
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

std::string latency_report_json(const engine::LatencyReport& report) {
  Writer w;
  w.begin_object();
  // The unit is stated only in the key: the values are written as the report holds them, with no
  // conversion, so the report's times must already be in milliseconds.
  w.key("lapsMs");
  write_f32_list(w, report.laps);
  base::json::write_f32_field(w, "medianMs", report.median);
  w.key("strayMs");
  write_f32_list(w, report.strays);
  base::json::write_f32_field(w, "cableGain", report.cable_gain);
  base::json::write_f32_field(w, "noiseDb", report.noise_db);
  w.end_object();
  return w.take();
}

// Quotes and escapes the text, so a"b becomes "a\"b"; an empty text gives a pair of quotes, not
// null.
std::string text_json(std::string_view text) {
  Writer w;
  w.string(text);
  return w.take();
}

}  // namespace vantrel::commands
