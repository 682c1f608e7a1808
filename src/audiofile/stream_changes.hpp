#pragma once
// Whether a compressed stream changes its channel count or its rate part way
// through, read from its page and frame headers alone. libsndfile decodes
// only the first link of a chained Ogg file, and only the MP3 frames before
// such a change, and stops there without a word; the import looks here first
// so that such a file never comes in short.
#include <cstdint>

namespace vantrel::audiofile {

enum class StreamChange : std::uint8_t {
  none,        // one format throughout, as far as the headers tell
  more_links,  // an Ogg file of several links of one format
  channels,    // the channel count changes
  rate,        // the sample rate changes
};

// The links of an Ogg file (Vorbis or Opus), from the first audio stream
// that each link begins; none for a file that is not Ogg.
StreamChange scan_ogg_links(int fd);

// The frames of an MPEG audio file (layers I to III, ID3v2 tag skipped,
// damaged stretches passed over); none when no frames are found.
StreamChange scan_mpeg_frames(int fd);

}  // namespace vantrel::audiofile
