#include "tone/factory_presets.hpp"

namespace vantrel::tone {

// The factory set as the program carries it: UTF-8, indented with tabs, each
// setting in the form it is written back in (1.0 stays 1.0, 1 stays 1).
const std::string_view FACTORY_PRESETS_TEXT = R"json({
	"families": [
		{
			"id": "classical",
			"name": "Classical",
			"blurb": "Nylon strings, with a microphone",
			"input": "mic",
			"default": "classical-practice"
		},
		{
			"id": "acoustic",
			"name": "Acoustic",
			"blurb": "Steel strings, with a microphone or a pickup",
			"input": "mic",
			"default": "acoustic-strummed"
		},
		{
			"id": "rock",
			"name": "Blues & rock",
			"blurb": "Electric, from clean to crunch",
			"input": "di",
			"default": "rock-crunch"
		},
		{
			"id": "metal",
			"name": "Metal",
			"blurb": "Electric, high gain",
			"input": "di",
			"default": "metal-rhythm"
		},
		{
			"id": "bass",
			"name": "Bass",
			"blurb": "Bass guitar, plugged in",
			"input": "di",
			"default": "bass-clean"
		}
	],
	"presets": [
		{
			"id": "classical-concert",
			"name": "Concert",
			"family": "classical",
			"input": "mic",
			"note": "A small hall, gently evened out.",
			"level": 9.6,
			"blocks": [
				{"type": "eq", "on": true, "lowCut": 70, "midFreq": 250, "midQ": 1.0, "trebleFreq": 6000},
				{"type": "compressor", "on": true, "ratio": 2, "attack": 15, "release": 180},
				{"type": "reverb", "on": true, "kind": "hall", "decay": 1.8}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 1, "param": "threshold", "from": -12, "to": -36}, {"block": 1, "param": "makeup", "from": 0, "to": 6}]},
				"bass": {"value": 5, "targets": [{"block": 0, "param": "bass", "from": -8, "to": 8}]},
				"mid": {"value": 5, "targets": [{"block": 0, "param": "mid", "from": -8, "to": 2}]},
				"treble": {"value": 5, "targets": [{"block": 0, "param": "treble", "from": -8, "to": 8}]},
				"space": {"value": 5, "targets": [{"block": 2, "param": "mix", "from": 0, "to": 0.44}]}
			}
		},
		{
			"id": "classical-practice",
			"name": "Practice room",
			"family": "classical",
			"input": "mic",
			"note": "A room, close to how it sounds where you play.",
			"level": 9.6,
			"blocks": [
				{"type": "eq", "on": true, "lowCut": 70, "midFreq": 250, "midQ": 1.0, "trebleFreq": 6000},
				{"type": "compressor", "on": true, "ratio": 2, "attack": 15, "release": 180},
				{"type": "reverb", "on": true, "kind": "room", "decay": 0.9}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 1, "param": "threshold", "from": -12, "to": -36}, {"block": 1, "param": "makeup", "from": 0, "to": 6}]},
				"bass": {"value": 5, "targets": [{"block": 0, "param": "bass", "from": -8, "to": 8}]},
				"mid": {"value": 5, "targets": [{"block": 0, "param": "mid", "from": -8, "to": 2}]},
				"treble": {"value": 5, "targets": [{"block": 0, "param": "treble", "from": -8, "to": 8}]},
				"space": {"value": 5, "targets": [{"block": 2, "param": "mix", "from": 0, "to": 0.44}]}
			}
		},
		{
			"id": "classical-close",
			"name": "Close & dry",
			"family": "classical",
			"input": "mic",
			"note": "Hardly any room: the guitar up close.",
			"level": 10.8,
			"blocks": [
				{"type": "eq", "on": true, "lowCut": 70, "midFreq": 250, "midQ": 1.0, "trebleFreq": 6000},
				{"type": "compressor", "on": true, "ratio": 2, "attack": 15, "release": 180},
				{"type": "reverb", "on": true, "kind": "room", "decay": 0.5}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 1, "param": "threshold", "from": -10, "to": -34}, {"block": 1, "param": "makeup", "from": 0, "to": 4}]},
				"bass": {"value": 5, "targets": [{"block": 0, "param": "bass", "from": -8, "to": 8}]},
				"mid": {"value": 5, "targets": [{"block": 0, "param": "mid", "from": -7, "to": 3}]},
				"treble": {"value": 5, "targets": [{"block": 0, "param": "treble", "from": -8, "to": 8}]},
				"space": {"value": 5, "targets": [{"block": 2, "param": "mix", "from": 0, "to": 0.16}]}
			}
		},
		{
			"id": "acoustic-strummed",
			"name": "Strummed",
			"family": "acoustic",
			"input": "mic",
			"note": "Lightly evened out and a little brighter, in a room.",
			"level": 9.8,
			"blocks": [
				{"type": "eq", "on": true, "lowCut": 80, "midFreq": 250, "midQ": 1.0, "trebleFreq": 5000},
				{"type": "compressor", "on": true, "ratio": 2, "attack": 10, "release": 150},
				{"type": "reverb", "on": true, "kind": "room", "decay": 0.9}
			],
			"knobs": {
				"gain": {"value": 3, "targets": [{"block": 1, "param": "threshold", "from": -14, "to": -38}, {"block": 1, "param": "makeup", "from": 0, "to": 8}]},
				"bass": {"value": 5, "targets": [{"block": 0, "param": "bass", "from": -8, "to": 8}]},
				"mid": {"value": 3.1, "targets": [{"block": 0, "param": "mid", "from": -8, "to": 8}]},
				"treble": {"value": 5, "targets": [{"block": 0, "param": "treble", "from": -6, "to": 10}]},
				"space": {"value": 5, "targets": [{"block": 2, "param": "mix", "from": 0, "to": 0.36}]}
			}
		},
		{
			"id": "acoustic-fingerstyle",
			"name": "Fingerstyle",
			"family": "acoustic",
			"input": "mic",
			"note": "Gentler, for picking: every note heard.",
			"level": 9.1,
			"blocks": [
				{"type": "eq", "on": true, "lowCut": 70, "midFreq": 400, "midQ": 1.0, "trebleFreq": 5000},
				{"type": "compressor", "on": true, "ratio": 2, "attack": 20, "release": 200},
				{"type": "reverb", "on": true, "kind": "room", "decay": 1.3}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 1, "param": "threshold", "from": -12, "to": -36}, {"block": 1, "param": "makeup", "from": 0, "to": 6}]},
				"bass": {"value": 5, "targets": [{"block": 0, "param": "bass", "from": -8, "to": 8}]},
				"mid": {"value": 5, "targets": [{"block": 0, "param": "mid", "from": -8, "to": 8}]},
				"treble": {"value": 5, "targets": [{"block": 0, "param": "treble", "from": -6.5, "to": 9.5}]},
				"space": {"value": 5, "targets": [{"block": 2, "param": "mix", "from": 0, "to": 0.44}]}
			}
		},
		{
			"id": "acoustic-piezo",
			"name": "Piezo → natural",
			"family": "acoustic",
			"input": "di",
			"note": "A pickup's quack taken out and a body put back.",
			"level": 9.8,
			"blocks": [
				{"type": "eq", "on": true, "lowCut": 60, "midFreq": 1500, "midQ": 1.4, "trebleFreq": 6000},
				{"type": "body", "on": true, "amount": 1},
				{"type": "compressor", "on": true, "ratio": 3, "attack": 10, "release": 150},
				{"type": "reverb", "on": true, "kind": "room", "decay": 0.9}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 2, "param": "threshold", "from": -14, "to": -38}, {"block": 2, "param": "makeup", "from": 0, "to": 8}]},
				"bass": {"value": 5, "targets": [{"block": 0, "param": "bass", "from": -8, "to": 8}]},
				"mid": {"value": 5, "targets": [{"block": 0, "param": "mid", "from": -14, "to": 2}]},
				"treble": {"value": 5, "targets": [{"block": 0, "param": "treble", "from": -8, "to": 8}]},
				"space": {"value": 5, "targets": [{"block": 3, "param": "mix", "from": 0, "to": 0.32}]}
			}
		},
		{
			"id": "rock-clean",
			"name": "Clean (spring)",
			"family": "rock",
			"input": "di",
			"note": "Clean, with a spring reverb.",
			"level": 9.8,
			"blocks": [
				{"type": "gate", "on": true, "threshold": -72, "release": 120},
				{"type": "drive", "on": false, "drive": 0.3, "tone": 0.5},
				{"type": "amp", "on": true, "model": "clean"},
				{"type": "cabinet", "on": true},
				{"type": "delay", "on": false, "time": 350, "feedback": 0.25},
				{"type": "reverb", "on": true, "kind": "spring", "decay": 2.0}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 2, "param": "gain", "from": -12, "to": 12}]},
				"bass": {"value": 5, "targets": [{"block": 2, "param": "bass", "from": -10, "to": 10}]},
				"mid": {"value": 5, "targets": [{"block": 2, "param": "mid", "from": -10, "to": 10}]},
				"treble": {"value": 5, "targets": [{"block": 2, "param": "treble", "from": -10, "to": 10}]},
				"space": {"value": 5, "targets": [{"block": 4, "param": "mix", "from": 0, "to": 0.36}, {"block": 5, "param": "mix", "from": 0, "to": 0.5}]}
			}
		},
		{
			"id": "rock-edge",
			"name": "Edge of breakup",
			"family": "rock",
			"input": "di",
			"note": "A clean amp pushed until it just breaks up.",
			"level": -4.4,
			"blocks": [
				{"type": "gate", "on": true, "threshold": -72, "release": 120},
				{"type": "drive", "on": false, "drive": 0.3, "tone": 0.5},
				{"type": "amp", "on": true, "model": "clean"},
				{"type": "cabinet", "on": true},
				{"type": "delay", "on": false, "time": 120, "feedback": 0.1},
				{"type": "reverb", "on": true, "kind": "spring", "decay": 1.6}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 2, "param": "gain", "from": 3, "to": 27}]},
				"bass": {"value": 5, "targets": [{"block": 2, "param": "bass", "from": -10, "to": 10}]},
				"mid": {"value": 5, "targets": [{"block": 2, "param": "mid", "from": -10, "to": 10}]},
				"treble": {"value": 5, "targets": [{"block": 2, "param": "treble", "from": -10, "to": 10}]},
				"space": {"value": 5, "targets": [{"block": 4, "param": "mix", "from": 0, "to": 0.3}, {"block": 5, "param": "mix", "from": 0, "to": 0.3}]}
			}
		},
		{
			"id": "rock-crunch",
			"name": "Crunch",
			"family": "rock",
			"input": "di",
			"note": "A crunchy amp with a slapback.",
			"level": 6.6,
			"blocks": [
				{"type": "gate", "on": true, "threshold": -70, "release": 100},
				{"type": "drive", "on": false, "drive": 0.3, "tone": 0.5},
				{"type": "amp", "on": true, "model": "crunch"},
				{"type": "cabinet", "on": true},
				{"type": "delay", "on": true, "time": 110, "feedback": 0.1},
				{"type": "reverb", "on": true, "kind": "plate", "decay": 1.2}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 2, "param": "gain", "from": -2.5, "to": 21.5}]},
				"bass": {"value": 5, "targets": [{"block": 2, "param": "bass", "from": -10, "to": 10}]},
				"mid": {"value": 5, "targets": [{"block": 2, "param": "mid", "from": -10, "to": 10}]},
				"treble": {"value": 5, "targets": [{"block": 2, "param": "treble", "from": -10, "to": 10}]},
				"space": {"value": 5, "targets": [{"block": 4, "param": "mix", "from": 0, "to": 0.3}, {"block": 5, "param": "mix", "from": 0, "to": 0.2}]}
			}
		},
		{
			"id": "rock-lead",
			"name": "Lead",
			"family": "rock",
			"input": "di",
			"note": "An overdrive into the amp's lead channel, with echoes.",
			"level": 0.2,
			"blocks": [
				{"type": "gate", "on": true, "threshold": -70, "release": 100},
				{"type": "drive", "on": true, "drive": 0.3, "tone": 0.55},
				{"type": "amp", "on": true, "model": "crunchLead"},
				{"type": "cabinet", "on": true},
				{"type": "delay", "on": true, "time": 300, "feedback": 0.3},
				{"type": "reverb", "on": true, "kind": "plate", "decay": 1.6}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 2, "param": "gain", "from": -2.5, "to": 21.5}]},
				"bass": {"value": 5, "targets": [{"block": 2, "param": "bass", "from": -10, "to": 10}]},
				"mid": {"value": 5, "targets": [{"block": 2, "param": "mid", "from": -10, "to": 10}]},
				"treble": {"value": 5, "targets": [{"block": 2, "param": "treble", "from": -10, "to": 10}]},
				"space": {"value": 5, "targets": [{"block": 4, "param": "mix", "from": 0, "to": 0.4}, {"block": 5, "param": "mix", "from": 0, "to": 0.3}]}
			}
		},
		{
			"id": "metal-rhythm",
			"name": "Tight rhythm",
			"family": "metal",
			"input": "di",
			"note": "Tight and heavy, for riffs.",
			"level": 7.0,
			"blocks": [
				{"type": "gate", "on": true, "threshold": -56, "release": 60},
				{"type": "drive", "on": true, "label": "Boost", "drive": 0, "tone": 0.6, "level": 6},
				{"type": "amp", "on": true, "model": "highGain"},
				{"type": "cabinet", "on": true},
				{"type": "eq", "on": true, "lowCut": 90, "highCut": 9000},
				{"type": "delay", "on": false, "time": 380, "feedback": 0.3},
				{"type": "reverb", "on": true, "kind": "room", "decay": 0.7}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 2, "param": "gain", "from": 0, "to": 24}]},
				"bass": {"value": 5, "targets": [{"block": 2, "param": "bass", "from": -10, "to": 10}]},
				"mid": {"value": 5, "targets": [{"block": 2, "param": "mid", "from": -10, "to": 10}]},
				"treble": {"value": 5, "targets": [{"block": 2, "param": "treble", "from": -10, "to": 10}]},
				"space": {"value": 0, "targets": [{"block": 5, "param": "mix", "from": 0, "to": 0.3}, {"block": 6, "param": "mix", "from": 0, "to": 0.3}]}
			}
		},
		{
			"id": "metal-lead",
			"name": "Lead",
			"family": "metal",
			"input": "di",
			"note": "The amp's lead channel, with echoes and a hall.",
			"level": -0.2,
			"blocks": [
				{"type": "gate", "on": true, "threshold": -60, "release": 80},
				{"type": "drive", "on": true, "label": "Boost", "drive": 0, "tone": 0.6, "level": 6},
				{"type": "amp", "on": true, "model": "lead"},
				{"type": "cabinet", "on": true},
				{"type": "eq", "on": true, "lowCut": 90, "highCut": 9000},
				{"type": "delay", "on": true, "time": 380, "feedback": 0.3},
				{"type": "reverb", "on": true, "kind": "hall", "decay": 2.2}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 2, "param": "gain", "from": 0, "to": 24}]},
				"bass": {"value": 5, "targets": [{"block": 2, "param": "bass", "from": -10, "to": 10}]},
				"mid": {"value": 5, "targets": [{"block": 2, "param": "mid", "from": -10, "to": 10}]},
				"treble": {"value": 5, "targets": [{"block": 2, "param": "treble", "from": -10, "to": 10}]},
				"space": {"value": 5, "targets": [{"block": 5, "param": "mix", "from": 0, "to": 0.36}, {"block": 6, "param": "mix", "from": 0, "to": 0.3}]}
			}
		},
		{
			"id": "metal-clean",
			"name": "Clean (for intros)",
			"family": "metal",
			"input": "di",
			"note": "Clean and wide, for intros.",
			"level": 10.5,
			"blocks": [
				{"type": "gate", "on": false, "threshold": -70, "release": 100},
				{"type": "drive", "on": false, "label": "Boost", "drive": 0, "tone": 0.6, "level": 6},
				{"type": "amp", "on": true, "model": "clean"},
				{"type": "cabinet", "on": true},
				{"type": "eq", "on": true, "lowCut": 80, "highCut": 12000},
				{"type": "delay", "on": true, "time": 380, "feedback": 0.25},
				{"type": "reverb", "on": true, "kind": "hall", "decay": 2.4}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 2, "param": "gain", "from": -12, "to": 12}]},
				"bass": {"value": 5, "targets": [{"block": 2, "param": "bass", "from": -10, "to": 10}]},
				"mid": {"value": 5, "targets": [{"block": 2, "param": "mid", "from": -10, "to": 10}]},
				"treble": {"value": 5, "targets": [{"block": 2, "param": "treble", "from": -10, "to": 10}]},
				"space": {"value": 5, "targets": [{"block": 5, "param": "mix", "from": 0, "to": 0.3}, {"block": 6, "param": "mix", "from": 0, "to": 0.5}]}
			}
		},
		{
			"id": "bass-clean",
			"name": "Clean",
			"family": "bass",
			"input": "di",
			"note": "A plain DI, evened out.",
			"level": 3.1,
			"blocks": [
				{"type": "compressor", "on": true, "threshold": -24, "ratio": 4, "attack": 10, "release": 150, "makeup": 4},
				{"type": "eq", "on": true}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 0, "param": "threshold", "from": -12, "to": -36}, {"block": 0, "param": "makeup", "from": 0, "to": 8}]},
				"bass": {"value": 5, "targets": [{"block": 1, "param": "bass", "from": -10, "to": 10}]},
				"mid": {"value": 5, "targets": [{"block": 1, "param": "mid", "from": -10, "to": 10}]},
				"treble": {"value": 5, "targets": [{"block": 1, "param": "treble", "from": -10, "to": 10}]}
			}
		},
		{
			"id": "bass-driven",
			"name": "Driven",
			"family": "bass",
			"input": "di",
			"note": "With some grit.",
			"level": -8.3,
			"blocks": [
				{"type": "compressor", "on": true, "threshold": -24, "ratio": 4, "attack": 10, "release": 150, "makeup": 4},
				{"type": "amp", "on": true, "model": "bass"}
			],
			"knobs": {
				"gain": {"value": 5, "targets": [{"block": 1, "param": "gain", "from": 3, "to": 27}]},
				"bass": {"value": 5, "targets": [{"block": 1, "param": "bass", "from": -10, "to": 10}]},
				"mid": {"value": 5, "targets": [{"block": 1, "param": "mid", "from": -10, "to": 10}]},
				"treble": {"value": 5, "targets": [{"block": 1, "param": "treble", "from": -10, "to": 10}]}
			}
		}
	]
})json";

}  // namespace vantrel::tone
