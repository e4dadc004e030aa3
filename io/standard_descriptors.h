// Files and descriptors: the standard descriptors 0, 1 and 2 kept out of reach of other files.
#pragma once

namespace corefit::io {

// Gives each of the standard descriptors that is closed a stand-in that fails every read and
// write with EBADF, as the closed descriptor would, so that no file the program opens later
// takes its number: a report opened while standard output is closed would otherwise become
// descriptor 1 and receive the text output. Call it first thing in main, before anything opens
// a file. A descriptor that cannot get a stand-in stays closed.
void ReserveStandardDescriptors();

}  // namespace corefit::io
