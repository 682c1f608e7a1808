/*
 * Checks when two projects count as equal and when a track is heard. The equality tests copy one
 * filled-in project, change a single nested value, and compare both the whole project and the part
 * around the change, so that a field left out of a comparison shows up. The hearing test takes
 * three tracks through mute and solo, first with solos set and then without.
 */
#include "model/project.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::model {
namespace {

Project sample_project() {
  Project p;
  p.name = "Song";
  p.bpm = 120.0f;
  p.beats = 4;
  Track t;
  t.id = "t1";
  t.name = "Guitar";
  t.preset.emplace();
  t.preset->id = "rock-crunch";
  Region r;
  r.id = "r1";
  r.length = 48000;
  Take take;
  take.file = "Take 1.wav";
  take.played.emplace();
  take.played->score = "s";
  take.played->speed = 100.0f;
  r.takes.push_back(take);
  t.regions.push_back(r);
  p.tracks.push_back(t);
  return p;
}

TEST(ProjectEquality, FloatsCompareAsIeeeNumbers) {
  Project a = sample_project();
  Project b = a;
  a.tracks[0].pan = -0.0f;
  b.tracks[0].pan = 0.0f;
  EXPECT_EQ(a, b);

  a.tracks[0].volume = std::nanf("");
  b.tracks[0].volume = std::nanf("");
  EXPECT_NE(a, b);
  // NaN differs even from itself, so a shortcut that takes an object as equal to itself would fail
  // here.
  EXPECT_NE(a, a);
}

TEST(ProjectEquality, EveryNestedFieldCounts) {
  const Project base = sample_project();
  EXPECT_EQ(base, sample_project());

  Project practice = base;
  practice.tracks[0].regions[0].takes[0].played->practice = true;
  EXPECT_NE(base, practice);
  EXPECT_FALSE(same_regions(base.tracks[0].regions, practice.tracks[0].regions));

  Project away = base;
  // Appends to a separate list of the track: the regions still match, while the tracks and the
  // project don't.
  away.tracks[0].away.push_back(base.tracks[0].regions[0]);
  EXPECT_NE(base, away);
  EXPECT_TRUE(same_regions(base.tracks[0].regions, away.tracks[0].regions));
  EXPECT_FALSE(same_tracks(base.tracks, away.tracks));

  Project sound = base;
  sound.tracks[0].preset->blocks.emplace_back().type = "amp";
  EXPECT_NE(base, sound);
  EXPECT_FALSE(same_preset(*base.tracks[0].preset, *sound.tracks[0].preset));

  Project durations = base;
  durations.score.emplace().measures.emplace_back().bpm = 120.0;
  Project other = durations;
  EXPECT_EQ(durations, other);
  // An absent list of durations is not the same as a present one.
  other.score->measures[0].beatDurations = std::vector<std::optional<double>>{0.5, std::nullopt};
  EXPECT_NE(durations, other);
  durations.score->measures[0].beatDurations = std::vector<std::optional<double>>{0.5, std::nullopt};
  EXPECT_TRUE(same_measures(durations.score->measures, other.score->measures));
}

TEST(TrackHearing, MuteWinsOverSolo) {
  std::vector<Track> tracks(3);
  tracks[0].solo = tracks[0].mute = true;
  tracks[1].solo = true;
  EXPECT_FALSE(is_heard(tracks[0], tracks));
  EXPECT_TRUE(is_heard(tracks[1], tracks));
  EXPECT_FALSE(is_heard(tracks[2], tracks));
  // With no solo left, mute alone decides: track 2 was silent just because others were soloed.
  for (auto& t : tracks) t.solo = false;
  EXPECT_FALSE(is_heard(tracks[0], tracks));
  EXPECT_TRUE(is_heard(tracks[2], tracks));
}

}  // namespace
}  // namespace vantrel::model
