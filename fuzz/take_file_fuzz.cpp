// Any bytes as a take file and as a take's marker: reading never crashes; a
// file the reader accepts has whole frames of one or two channels; a file the
// repair accepts reads back with exactly the frames it answered; a marker that
// reads is written back and reads again to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audiofile/take_file.hpp"
#include "audiofile/take_markers.hpp"
#include "memory_file.hpp"

using namespace vantrel::audiofile;
using vantrel::fuzzing::MemoryFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    const MemoryFile file(data, size);
    if (const auto read = read_take_file(file.path)) {
      if (read->size() != 1 && read->size() != 2) std::abort();
      if (read->size() == 2 && (*read)[0].size() != (*read)[1].size()) std::abort();
    }
    if (const auto frames = repair_cut_off_take(file.path)) {
      const auto read = read_take_file(file.path);
      if (!read || read->size() != 1 || (*read)[0].size() != *frames) std::abort();
    }
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto pending = pending_from_json(text)) {
    const auto again = pending_from_json(pending_to_json(*pending));
    if (!again || *again != *pending) std::abort();
    (void)take_origins(static_cast<std::int64_t>(size), pending->from, pending->latency, pending->cycle);
  }
  return 0;
}
