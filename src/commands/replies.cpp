/*
 * Turns reply records into compact JSON text. Each field helper writes a key and then exactly one
 * value, and the record functions call these helpers between begin_object and end_object, then
 * give up the finished text with take(). The order of the calls is the order of the keys in the
 * reply, so moving a line changes what the reader gets.
 */
#include "commands/replies.hpp"

namespace vantrel::commands {

void write_text_field(Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

// An absent value still writes its key, with null after it. A value that is present but empty goes
// out as "", so the two stay distinct.
void write_optional_text_field(Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

void write_u64_field(Writer& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.unsigned_integer(value);
}

void write_optional_u64_field(Writer& w, std::string_view key, std::optional<std::uint64_t> value) {
  w.key(key);
  if (value) {
    w.unsigned_integer(*value);
  } else {
    w.null();
  }
}

void write_i64_field(Writer& w, std::string_view key, std::int64_t value) {
  w.key(key);
  w.integer(value);
}

void write_f64_field(Writer& w, std::string_view key, double value) {
  w.key(key);
  w.f64(value);
}

void write_optional_f64_field(Writer& w, std::string_view key, std::optional<double> value) {
  w.key(key);
  if (value) {
    w.f64(*value);
  } else {
    w.null();
  }
}

void write_grid_bar(Writer& w, const model::GridBar& bar) {
  w.begin_object();
  write_i64_field(w, "start", bar.start);
  w.key("beats");
  w.begin_array();
  for (const auto beat : bar.beats) w.integer(beat);
  w.end_array();
  // A bar that has no number keeps its place in the list and carries "number":null.
  write_optional_u64_field(w, "number", bar.number);
  write_optional_u64_field(w, "scoreIndex", bar.scoreIndex);
  base::json::write_bool_field(w, "reprise", bar.reprise);
  // The pair goes out as a two-element array, first then second: 3 and 4 give [3,4].
  w.key("metre");
  w.begin_array();
  w.unsigned_integer(bar.metre.first);
  w.unsigned_integer(bar.metre.second);
  w.end_array();
  write_f64_field(w, "bpm", bar.bpm);
  w.end_object();
}

std::string score_grid_json(const model::ScoreGrid& grid) {
  Writer w;
  w.begin_object();
  w.key("bars");
  w.begin_array();
  for (const auto& bar : grid.bars) write_grid_bar(w, bar);
  w.end_array();
  write_i64_field(w, "end", grid.end);
  write_f64_field(w, "beat", grid.beat);
  // A single unsigned number here, unlike the two-element "metre" array inside each bar.
  write_u64_field(w, "metre", grid.metre);
  w.end_object();
  return w.take();
}

std::string about_json(const About& about) {
  Writer w;
  w.begin_object();
  write_text_field(w, "version", about.version);
  write_optional_text_field(w, "logFolder", about.logFolder);
  write_text_field(w, "bin", about.bin);
  w.end_object();
  return w.take();
}

std::string update_progress_json(const UpdateProgress& progress) {
  Writer w;
  w.begin_object();
  write_u64_field(w, "done", progress.done);
  // With 512 done and no known total the reply is {"done":512,"total":null}.
  write_optional_u64_field(w, "total", progress.total);
  w.end_object();
  return w.take();
}

}  // namespace vantrel::commands
