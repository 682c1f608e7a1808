/*
 * Compares the JSON text of the audio replies, character by character, with what the page is to
 * receive. One table pairs the output of each writer with its expected string, so the order of
 * keys and the form of numbers are fixed along with the values. Several records appear twice, once
 * filled and once empty or with their optional parts left out.
 */
#include "commands/audio_replies_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/replies.hpp"

namespace vantrel::commands {
namespace {

// JSON has no way to write NaN, so the writers are expected to give null for it.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(AudioRepliesJson, EveryRecordWritesEveryKeyInOrder) {
  // Used twice: written alone, and nested in the opened project's recovered list, where the text
  // has to be the same.
  app::RecordedTake take{"t1", "Take 1.wav", 960, {0.5f, nan}, -480, 960, {-480, 480}};
  app::OpenedProject opened;
  // Only these fields are set. The rest of the expected text, such as the cycle that is off and
  // the empty lists, comes from defaults and from the writer.
  opened.project.name = "Song";
  opened.project.bpm = 120.0f;
  opened.project.beats = 4;
  opened.folder = "/music/Song";
  opened.recovered.push_back(take);
  app::CleanedUp cleaned{1, 10, {"a.wav: busy"}, {}};
  // An optional without a value keeps its key and is written as null, as is an infinite peak. A
  // float keeps a decimal point even when whole, so bpm is 120.0 while the integer beats is 4. A
  // reply that is wholly absent, such as the take made from nullopt, is a bare null and not an
  // empty object.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {recorded_take_json(take),
       R"({"track":"t1","file":"Take 1.wav","frames":960,"peaks":[0.5,null],"start":-480,"length":960,)"
       R"("origins":[-480,480]})"},
      {recorded_take_json(std::nullopt), "null"},
      {opened_project_json(opened),
       R"({"project":{"version":1,"name":"Song","bpm":120.0,"beats":4,"cycle":{"on":false,"from":0,"to":0},)"
       R"("tracks":[],"selected":""},"takes":{},"missing":[],"folder":"/music/Song","peakFrames":480,)"
       R"("recovered":[{"track":"t1","file":"Take 1.wav","frames":960,"peaks":[0.5,null],"start":-480,)"
       R"("length":960,"origins":[-480,480]}],"unused":{"files":0,"bytes":0,"bin":"the Trash"}})"},
      {project_applied_json({0.0f, std::nullopt}), R"({"latencyMs":0.0,"saveError":null})"},
      {cleaned_up_json(cleaned),
       R"({"files":1,"bytes":10,"failed":["a.wav: busy"],"unused":{"files":0,"bytes":0,"bin":"the Trash"}})"},
      {imported_audio_json({"Loop.wav", 48000, {0.1f}, 2}),
       R"({"file":"Loop.wav","frames":48000,"peaks":[0.1],"channels":2})"},
      {export_setup_json(
           {"/music/Song/Exports", {audiofile::Format::wav, audiofile::Format::flac}, "no LAME"}),
       R"({"folder":"/music/Song/Exports","formats":["wav","flac"],"mp3Missing":"no LAME"})"},
      {export_result_json(audiofile::ExportResult{"/x.wav", 10, 0, -std::numeric_limits<float>::infinity()}),
       R"({"path":"/x.wav","frames":10,"peakDb":null,"clipped":0})"},
      {export_result_json(std::nullopt), "null"},
      {update_progress_json({5, std::nullopt}), R"({"done":5,"total":null})"},
      {meter_reading_json(app::MeterReading{}),
       R"({"running":false,"inDb":-120.0,"outDb":-120.0,"channelsDb":[],"dropouts":0,"inPeriod":0,"outPeriod":0,)"
       R"("inputRate":0,"heldMs":0.0,"gapsMs":null,"mode":"stopped","position":0,"recordFrom":0,"recorded":0,)"
       R"("overruns":0,"peaks":[],"tunerHz":0.0})"},
      {sound_started_json({"ASIO", 64, 5.5f}), R"({"path":"ASIO","buffer":64,"reportedMs":5.5})"},
      {sound_started_json({"WASAPI", std::nullopt, nan}),
       R"({"path":"WASAPI","buffer":null,"reportedMs":null})"},
      {sound_started_json({"WASAPI", 128, std::nullopt}),
       R"({"path":"WASAPI","buffer":128,"reportedMs":null})"},
      {latency_report_json({{5.25f, 5.5f}, 5.25f, {nan}, 0.5f, -90.0f}),
       R"({"lapsMs":[5.25,5.5],"medianMs":5.25,"strayMs":[null],"cableGain":0.5,"noiseDb":-90.0})"},
      {device_list_json({}),
       R"({"inputs":[],"outputs":[],"defaultInput":null,"defaultOutput":null,"host":"WASAPI"})"},
      {device_list_json({{{"ASIO: Box", 2}, {"system", 1}}, {"system"}, "system", "system"}),
       R"({"inputs":[{"name":"ASIO: Box","channels":2},{"name":"system","channels":1}],"outputs":["system"],)"
       R"("defaultInput":"system","defaultOutput":"system","host":"WASAPI"})"},
      {project_entries_json({}), "[]"},
      {project_entries_json({{"B", 2}, {"A", 1}}),
       R"([{"name":"B","modified":2},{"name":"A","modified":1}])"},
  };
  // Each row was written while the table was built, so a mismatch here can be traced by its index,
  // counted from 0.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

}  // namespace
}  // namespace vantrel::commands
