// Any bytes through the Ogg page and MPEG frame scanners: whatever the
// headers claim, the scanners stay inside the file and come to an end.
#include <cstdint>

#include "audiofile/stream_changes.hpp"
#include "memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vantrel::fuzzing::MemoryFile file(data, size);
  (void)vantrel::audiofile::scan_ogg_links(file.fd);
  (void)vantrel::audiofile::scan_mpeg_frames(file.fd);
  return 0;
}
