#pragma once
// Small score fixtures shared by the score-timing and click-grid tests.
#include "model/project.hpp"

namespace vantrel::model {

// A bar of the given metre and tempo.
inline Measure bar(double beats, double beat_type, double bpm) {
  Measure m;
  m.beats = beats;
  m.beatType = beat_type;
  m.bpm = bpm;
  return m;
}

}  // namespace vantrel::model
