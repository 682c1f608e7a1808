// Any bytes through the Ogg page and MPEG frame scanners: whatever the
// headers claim, the scanners stay inside the file and come to an end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "audiofile/stream_changes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("stream", 0);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  (void)vantrel::audiofile::scan_ogg_links(fd);
  (void)vantrel::audiofile::scan_mpeg_frames(fd);
  ::close(fd);
  return 0;
}
