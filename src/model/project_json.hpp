#pragma once
// The JSON forms of the project document's records, as `project.json` and the
// page's commands carry them.
//
// Reading: every record is an object (keys matched exactly, in any order,
// unknown keys skipped, a known key given twice refused) or an array of its
// values in declared order, with defaulted values left off the end. Absent
// keys take the records' defaults; required ones refuse. null reads as absent
// for the optional fields only. `kind` and a track's `score` are strings or an
// object with that one key and null ({"audio": null}).
//
// Writing: objects with keys in declared order; optional records, an empty
// `away` and a false `practice` are left out; a Measure's absent numbers and
// every float that isn't finite are written as null.
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "model/project.hpp"

namespace vantrel::model {

base::Status read_value(const base::json::Value& v, Kind& out);
base::Status read_value(const base::json::Value& v, ScorePart& out);
base::Status read_value(const base::json::Value& v, Cycle& out);
base::Status read_value(const base::json::Value& v, Played& out);
base::Status read_value(const base::json::Value& v, Take& out);
base::Status read_value(const base::json::Value& v, Region& out);
base::Status read_value(const base::json::Value& v, Track& out);
base::Status read_value(const base::json::Value& v, Measure& out);
base::Status read_value(const base::json::Value& v, Section& out);
base::Status read_value(const base::json::Value& v, Score& out);
base::Status read_value(const base::json::Value& v, Project& out);

// Records at the writer's current place, compact or indented as it is laid out.
void write_project(base::json::Writer& w, const Project& project);
void write_track(base::json::Writer& w, const Track& track);
void write_region(base::json::Writer& w, const Region& region);
void write_score(base::json::Writer& w, const Score& score);

}  // namespace vantrel::model
