#pragma once
// The JSON replies of the audio control thread's answers, and of the export.
// Compact; every key every time in the order below; absent values as null;
// floats that aren't finite as null; paths as display_text shows them. A
// project inside a reply keeps the omissions of its file form.
#include <optional>
#include <string>
#include <vector>

#include "app/audio_replies.hpp"
#include "app/meters.hpp"
#include "audiofile/export_job.hpp"
#include "audiofile/export_writer.hpp"
#include "base/json_writer.hpp"
#include "devices/device_list.hpp"
#include "engine/latency_probe.hpp"
#include "engine/transport_state.hpp"
#include "model/library_folders.hpp"

namespace vantrel::commands {

struct ExportSetup {
  std::string folder;  // the project's "Exports" folder
  std::vector<audiofile::Format> formats;
  std::optional<std::string> mp3Missing;  // why MP3 isn't offered; none when it is
};

// {"track","file","frames","peaks","start","length","origins"}
void write_recorded_take(base::json::Writer& w, const app::RecordedTake& take);
// {"frames","peaks","channels"}
void write_take_peaks(base::json::Writer& w, const app::TakePeaks& peaks);
// {"files","bytes","bin"}
void write_unused_takes(base::json::Writer& w, const app::UnusedTakes& unused);

// A RecordedTake, or null.
std::string recorded_take_json(const std::optional<app::RecordedTake>& take);
// {"project","takes","missing","folder","peakFrames","recovered","unused"}
std::string opened_project_json(const app::OpenedProject& opened);
// {"latencyMs","saveError"}
std::string project_applied_json(const app::ProjectApplied& applied);
// {"files","bytes","failed","unused"}
std::string cleaned_up_json(const app::CleanedUp& cleaned);
// [{"name","modified"}, ...]
std::string project_entries_json(const std::vector<model::ProjectEntry>& entries);
// {"inputs":[{"name","channels"}],"outputs","defaultInput","defaultOutput","host"}
std::string device_list_json(const devices::DeviceList& list);
// {"path","buffer","reportedMs"}
std::string sound_started_json(const app::SoundStarted& started);
// {"lapsMs","medianMs","strayMs","cableGain","noiseDb"}
std::string latency_report_json(const engine::LatencyReport& report);
// A text as a JSON string: the take file recorded, the name a project has.
std::string text_json(std::string_view text);
// {"file","frames","peaks","channels"}
std::string imported_audio_json(const app::ImportedAudio& imported);
// {"folder","formats","mp3Missing"}
std::string export_setup_json(const ExportSetup& setup);
// {"path","frames","peakDb","clipped"}, or null for an export that was stopped.
std::string export_result_json(const std::optional<audiofile::ExportResult>& result);

// The payload of the "meters" event: {"running","inDb","outDb","channelsDb",
// "dropouts","inPeriod","outPeriod","inputRate","heldMs","gapsMs","mode",
// "position","recordFrom","recorded","overruns","peaks","tunerHz"}
std::string meter_reading_json(const app::MeterReading& reading);

// The words of the transport modes and the export formats.
std::string_view transport_state_word(engine::TransportState state);
std::string_view format_word(audiofile::Format format);

}  // namespace vantrel::commands
