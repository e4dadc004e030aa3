#include "io/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace corefit::io {

// The stand-in is the root folder opened with O_PATH: it exists on every system, and a
// descriptor opened only for its path refuses read(2) and write(2) with EBADF. open(2) gives the
// lowest free number, so each closed descriptor is filled in turn.
void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int stand_in = open("/", O_PATH | O_CLOEXEC);
    if (stand_in < 0) return;
    if (stand_in != fd) {
      // A lower one was filled meanwhile (cannot happen in order), so move it into place.
      dup3(stand_in, fd, O_CLOEXEC);
      close(stand_in);
    }
  }
}

}  // namespace corefit::io
