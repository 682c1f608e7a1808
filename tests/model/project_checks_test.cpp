/*
 * Pins the rules for names, take and score files, scores and whole projects, down to the exact
 * wording of each refusal. Most tests walk a table. In the score and project tables a row takes a
 * fresh fixture that passes, lets a lambda change it, and compares the resulting message, with an
 * empty string standing for success. valid_project is put together from guitar, audio and
 * valid_score, so those builders have to keep to the rules themselves; the first row of each of
 * the two tables proves that they do. The last test looks up the selected track.
 */
#include "model/project_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "measures.hpp"

namespace vantrel::model {
namespace {

// Turns success into an empty string, so a table can hold accepted and refused cases in one
// message column.
std::string message_of(const base::Status& s) { return s ? std::string() : s.error(); }

// The rows fix the edges of each rule. Blanks go first, including the wide space U+3000, so a name
// of blanks counts as empty. With several bad characters the first is named: "a|b\tc" reports '|'.
// Windows' own names match in any letter case and up to the first dot, so "nul.old.json" is
// refused, while "COM10" and "auxiliary" only begin like one and pass.
TEST(ProjectName, TrimsAndRefusesWhatCantBeAFolder) {
  const struct {
    std::string name;
    std::string result;  // the trimmed name, or the message
  } cases[] = {
      {"  My Song  ", "My Song"},
      {" \t\u3000 ", "A project needs a name."},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(81, 'a'), "Keep the name under 80 characters."},
      {".hidden", "A name can't start or end with a dot."},
      {"Song.", "A name can't start or end with a dot."},
      {"Song 1.2", "Song 1.2"},
      {"AC/DC", "A name can't have '/' in it."},
      {"a\tb", "A name can't have '\\t' in it."},
      {"a\u0085b", "A name can't have '\\u{85}' in it."},
      {"a\x7f"
       "b",
       "A name can't have '\\u{7f}' in it."},
      {"Why?", "A name can't have '?' in it."},
      {"a|b\tc", "A name can't have '|' in it."},
      {"aux", "Windows keeps the name aux for itself."},
      {" Com3.backup ", "Windows keeps the name Com3.backup for itself."},
      {"con.txt", "Windows keeps the name con.txt for itself."},
      {"Lpt7", "Windows keeps the name Lpt7 for itself."},
      {"nul.old.json", "Windows keeps the name nul.old.json for itself."},
      {"COM", "COM"},
      {"LPT", "LPT"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"auxiliary", "auxiliary"},
  };
  for (const auto& c : cases) {
    auto r = check_project_name(c.name);
    // One column serves both outcomes: an accepted name is compared in its trimmed form, a refused
    // one by its message.
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.name;
  }
  // 80 characters, not bytes: 80 two-byte letters pass, 81 fail.
  std::string wide;
  for (int i = 0; i < 80; ++i) wide += "é";
  EXPECT_TRUE(check_project_name(wide).has_value());
  // One more letter makes 81 characters in 162 bytes; the 80 before it already took 160 bytes, so
  // a limit counted in bytes would have refused them.
  EXPECT_EQ(check_project_name(wide + "é").error(), "Keep the name under 80 characters.");
}

// The length limit includes the extension: 251 letters and ".wav" make 255 bytes and pass, 252
// make 256 and fail. Extensions match in any letter case, and a bare extension isn't a file name.
// The row with a null byte passes its length, 9, because a plain literal would end at "x.exe" and
// lose the ".gp" that the check has to see through.
TEST(FileNames, TakeAndScoreFilesKeepTheirRules) {
  const struct {
    std::string file;
    bool take;
    bool score;
  } cases[] = {
      {"Take 1.wav", true, false},
      {"Take 1.WAV", true, false},
      {"Take 1.wav.recording", false, false},
      {".wav", false, false},
      {"a:b.wav", false, false},
      {"a?b.wav", false, false},
      {"a\nb.wav", false, false},
      {std::string(251, 'a') + ".wav", true, false},
      {std::string(252, 'a') + ".wav", false, false},
      {"", false, false},
      {"Score.MusicXML", false, true},
      {"Score 2.gp", false, true},
      {"S.gpx", false, true},
      {"S.gp3", false, true},
      {"S.mnx", false, true},
      {"S.xml", false, true},
      {"Score.gp6", false, false},
      {"Score", false, false},
      {"dir/Score.gp", false, false},
      {"dir\\Score.gp", false, false},
      {".gp", false, false},
      {std::string("x.exe\0.gp", 9), false, false},
      {"x\n.gp", false, false},
      {"x\u0085.gp", false, false},
      {"x\xff.gp", false, false},
  };
  for (const auto& c : cases) {
    // Each name goes through both checks, so a row also shows that a take's file isn't taken for a
    // score's, or the other way round.
    EXPECT_EQ(check_take_file_name(c.file).has_value(), c.take) << c.file;
    EXPECT_EQ(check_score_file_name(c.file).has_value(), c.score) << c.file;
  }
  // Messages quote the name with its special characters escaped: the quote mark comes out as \"
  // and the tab as \t.
  EXPECT_EQ(check_take_file_name("a\"b\t.wav").error(), "\"a\\\"b\\t.wav\" isn't a take's file");
  EXPECT_EQ(check_score_file_name("Score").error(), "\"Score\" isn't a score's file in the project's folder");
}

// A one-bar score that check_score accepts; the rows below each change a copy of it. The title
// matters, since messages about bars begin with it.
Score valid_score() {
  Score s;
  s.title = "Song";
  s.file = "Song.gp";
  s.speed = 100.0f;
  Measure m = bar(4, 4, 120);
  // The number differs from the bar's position, so a message saying "bar 7" proves that the bar's
  // own number is used and not its index.
  m.number = 7;
  s.measures.push_back(m);
  return s;
}

TEST(ScoreCheck, RefusesTimesAndTempiThatCantPlay) {
  // Inside this test the name hides the bar() helper, so a row that needs a new measure has to
  // copy an existing one.
  const std::string bar = "Song's bar 7 has a time or tempo the app can't play";
  const struct {
    const char* what;
    std::function<void(Score&)> change;
    std::string message;
  } cases[] = {
      {"valid", [](Score&) {}, ""},
      {"file", [](Score& s) { s.file = "Song.txt"; },
       "\"Song.txt\" isn't a score's file in the project's folder"},
      {"speed 150", [](Score& s) { s.speed = 150.0f; }, ""},
      {"speed 20", [](Score& s) { s.speed = 20.0f; }, ""},
      {"speed 150.5", [](Score& s) { s.speed = 150.5f; }, "a speed of 150.5 % isn't one the player plays at"},
      {"speed NaN", [](Score& s) { s.speed = NAN; }, "a speed of NaN % isn't one the player plays at"},
      {"speed inf", [](Score& s) { s.speed = INFINITY; }, "a speed of inf % isn't one the player plays at"},
      {"no bars", [](Score& s) { s.measures.clear(); }, "Song has no bars the app can play"},
      {"20001 bars", [](Score& s) { s.measures.resize(20001, s.measures[0]); },
       "Song has no bars the app can play"},
      {"beats 0", [](Score& s) { s.measures[0].beats = 0; }, ""},
      {"beats 64.5", [](Score& s) { s.measures[0].beats = 64.5; }, bar},
      {"beats NaN", [](Score& s) { s.measures[0].beats = NAN; }, bar},
      {"beatType 3", [](Score& s) { s.measures[0].beatType = 3; }, bar},
      {"beatType 64", [](Score& s) { s.measures[0].beatType = 64; }, ""},
      {"bpm 2001", [](Score& s) { s.measures[0].bpm = 2001; }, bar},
      {"bpm 5", [](Score& s) { s.measures[0].bpm = 5; }, ""},
      {"durations with null",
       [](Score& s) {
         // A null among the durations is allowed; only the values that are present have to be in
         // range.
         s.measures[0].beatDurations = {{0.5, std::nullopt}};
       },
       ""},
      {"duration 60", [](Score& s) { s.measures[0].beatDurations = {{60.0}}; }, bar},
      {"duration 0", [](Score& s) { s.measures[0].beatDurations = {{0.0}}; }, bar},
      {"65 durations",
       [](Score& s) { s.measures[0].beatDurations = std::vector<std::optional<double>>(65, 0.5); }, bar},
      {"no number",
       [](Score& s) {
         // The tempo of 1 is what gets the bar refused. With its number gone, the message calls it
         // bar 0.
         s.measures[0].number.reset();
         s.measures[0].bpm = 1;
       },
       "Song's bar 0 has a time or tempo the app can't play"},
      {"second bar",
       [](Score& s) {
         // The first bar stays valid, so the refusal has to come from the second. Its number 8.5
         // is printed as it is, neither rounded nor replaced by the position.
         s.measures.push_back(s.measures[0]);
         s.measures[1].number = 8.5;
         s.measures[1].bpm = 1;
       },
       "Song's bar 8.5 has a time or tempo the app can't play"},
  };
  for (const auto& c : cases) {
    // A fresh score for each row, so that one row's change can't leak into the next.
    Score s = valid_score();
    c.change(s);
    EXPECT_EQ(message_of(check_score(s)), c.message) << c.what;
  }
}

// A guitar track that passes check_project: it has a sound, and its one region has a length and a
// take. The id is part of the name, so a message such as "Guitar 1 has an empty region" tells
// which track was meant.
Track guitar(std::string id) {
  Track t;
  t.id = id;
  t.name = "Guitar " + id;
  t.preset.emplace();
  Region r;
  r.id = "r";
  r.length = 100;
  Take take;
  take.file = "Take 1.wav";
  r.takes.push_back(take);
  t.regions.push_back(r);
  return t;
}

// Reuses the region and take of guitar() and changes what makes the kinds differ. The preset has
// to go, because an audio track with a sound is refused.
Track audio(std::string id, std::optional<ScorePart> part) {
  Track t = guitar(id);
  t.name = "Audio " + id;
  t.kind = Kind::audio;
  t.preset.reset();
  t.score = part;
  return t;
}

// The second track plays the backing part, so the project needs its score: without one that track
// is refused, as a row below shows.
Project valid_project() {
  Project p;
  p.name = "Song";
  p.bpm = 120.0f;
  p.beats = 4;
  p.tracks = {guitar("1"), audio("2", ScorePart::backing)};
  p.score = valid_score();
  return p;
}

// Only one message comes back, so the order of the checks is part of what is pinned. Tracks are
// counted from 1 in messages, and of two tracks with the same id the later one is blamed: giving
// the second track id "1" reports track 2.
TEST(ProjectCheck, GivesTheFirstRuleBroken) {
  const struct {
    const char* what;
    std::function<void(Project&)> change;
    std::string message;
  } cases[] = {
      {"valid", [](Project&) {}, ""},
      {"name", [](Project& p) { p.name = " "; }, "A project needs a name."},
      {"name before tempo",
       [](Project& p) {
         // Both the name and the tempo are broken here, and the name's message has to win.
         p.name = "a/b";
         p.bpm = 0;
       },
       "A name can't have '/' in it."},
      {"bpm 19.9", [](Project& p) { p.bpm = 19.9f; }, "a tempo of 19.9 isn't one"},
      {"bpm 400", [](Project& p) { p.bpm = 400.0f; }, ""},
      {"bpm NaN", [](Project& p) { p.bpm = NAN; }, "a tempo of NaN isn't one"},
      {"beats 0", [](Project& p) { p.beats = 0; }, "0 beats a bar isn't a metre"},
      {"beats 17", [](Project& p) { p.beats = 17; }, "17 beats a bar isn't a metre"},
      {"33 tracks",
       [](Project& p) {
         p.tracks.resize(33);  // empty tracks: the count comes first
       },
       "a project has 32 tracks at most"},
      {"no tracks", [](Project& p) { p.tracks.clear(); }, ""},
      {"same id", [](Project& p) { p.tracks[1].id = "1"; }, "track 2 has no id of its own"},
      {"empty id", [](Project& p) { p.tracks[0].id = ""; }, "track 1 has no id of its own"},
      {"guitar without sound", [](Project& p) { p.tracks[0].preset.reset(); },
       "Guitar 1 is a guitar track without a sound, or an audio track with one"},
      {"audio with sound", [](Project& p) { p.tracks[1].preset.emplace(); },
       "Audio 2 is a guitar track without a sound, or an audio track with one"},
      {"guitar with a score part", [](Project& p) { p.tracks[0].score = ScorePart::guide; },
       "Guitar 1 plays a score the project doesn't follow"},
      {"score part without a score", [](Project& p) { p.score.reset(); },
       "Audio 2 plays a score the project doesn't follow"},
      {"two backings", [](Project& p) { p.tracks.push_back(audio("3", ScorePart::backing)); },
       "Audio 3 is a second score track of its kind"},
      {"backing and guide", [](Project& p) { p.tracks.push_back(audio("3", ScorePart::guide)); }, ""},
      {"empty region", [](Project& p) { p.tracks[0].regions[0].length = 0; }, "Guitar 1 has an empty region"},
      {"region without takes", [](Project& p) { p.tracks[0].regions[0].takes.clear(); },
       "Guitar 1 has an empty region"},
      {"away without takes",
       [](Project& p) {
         // The original region stays intact, so the refusal comes from the copy: regions in away
         // follow the same rule as the others.
         p.tracks[0].away.push_back(p.tracks[0].regions[0]);
         p.tracks[0].away[0].takes.clear();
       },
       "Guitar 1 has an empty region"},
      {"take file", [](Project& p) { p.tracks[0].regions[0].takes[0].file = "x.mp3"; },
       "\"x.mp3\" isn't a take's file"},
      {"played",
       [](Project& p) {
         // The key "score" matches nothing in the project, whose score has no id set, and the take
         // still passes: the key isn't looked up.
         p.tracks[0].regions[0].takes[0].played = Played{"score", 0, 100.0f, false};
       },
       ""},
      {"played without score",
       [](Project& p) {
         p.tracks[0].regions[0].takes[0].played = Played{"", 0, 100.0f, false};
       },
       "a take of Guitar 1 says it was played over a score it can't have been"},
      {"played with a long key",
       [](Project& p) {
         // The key is bounded at both ends: the empty one above is refused, and so is this one of
         // 257 letters.
         p.tracks[0].regions[0].takes[0].played = Played{std::string(257, 'k'), 0, 100.0f, false};
       },
       "a take of Guitar 1 says it was played over a score it can't have been"},
      {"played too slow",
       [](Project& p) {
         // The speed a take was played at has a lower limit too: 19 is refused here, just under
         // the 20 that a score's own speed may have.
         p.tracks[0].regions[0].takes[0].played = Played{"s", 0, 19.0f, false};
       },
       "a take of Guitar 1 says it was played over a score it can't have been"},
      {"volume NaN", [](Project& p) { p.tracks[1].volume = NAN; },
       "Audio 2 has a volume or pan that isn't a number"},
      {"pan inf", [](Project& p) { p.tracks[0].pan = -INFINITY; },
       "Guitar 1 has a volume or pan that isn't a number"},
      {"loud volume", [](Project& p) { p.tracks[0].volume = 1e30f; }, ""},
      {"score last", [](Project& p) { p.score->speed = 10.0f; },
       "a speed of 10 % isn't one the player plays at"},
  };
  for (const auto& c : cases) {
    Project p = valid_project();
    c.change(p);
    EXPECT_EQ(message_of(check_project(p)), c.message) << c.what;
  }
}

// An id that belongs to an audio track finds nothing, just like an unknown id.
TEST(SelectedTrack, IsTheFirstGuitarTrackWithTheId) {
  Project p = valid_project();
  p.selected = "2";
  EXPECT_EQ(find_selected_track(p), nullptr);
  p.selected = "none";
  EXPECT_EQ(find_selected_track(p), nullptr);
  // The tracks are now guitar 1, audio 2, guitar 1. The repeated id would fail check_project, but
  // the lookup doesn't depend on that and gives the first match.
  p.tracks.push_back(guitar("1"));
  p.selected = "1";
  EXPECT_EQ(find_selected_track(p), &p.tracks[0]);
  // With the first track turned into audio, the search has to pass over it although its id
  // matches, and go on to index 2.
  p.tracks[0].kind = Kind::audio;
  EXPECT_EQ(find_selected_track(p), &p.tracks[2]);
}

}  // namespace
}  // namespace vantrel::model
