// Files and descriptors: writing a whole buffer to a descriptor.
#pragma once

#include <string_view>

namespace corefit::io {

// Writes all of `bytes` to `fd`: write(2) again after a short write or EINTR, and a wait (poll)
// while a non-blocking descriptor is full. Gives 0 when everything was written, else the errno
// value of the failure (EIO for a write that took nothing); what came before it was written.
int WriteAll(int fd, std::string_view bytes);

}  // namespace corefit::io
