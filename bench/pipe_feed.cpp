// pipe_feed FILE PROGRAM [ARGUMENT]...: runs PROGRAM with the bytes of FILE on a pipe as its
// standard input, as `PROGRAM < FILE` through a pipe would, without a shell in between, so that
// hyperfine can time a piped run of the dialogue on its own. FILE must fit into the pipe's buffer
// (64 KiB): it is written whole before PROGRAM starts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pipe_feed FILE PROGRAM [ARGUMENT]...\n");
    return 2;
  }
  char input[65536];
  const int file = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    std::fprintf(stderr, "pipe_feed: cannot read %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  const ssize_t size = ::read(file, input, sizeof input);
  ::close(file);
  int ends[2];
  if (size < 0 || size == static_cast<ssize_t>(sizeof input) || ::pipe(ends) != 0 ||
      ::write(ends[1], input, static_cast<std::size_t>(size)) != size) {
    std::fprintf(stderr, "pipe_feed: cannot feed %s through a pipe\n", argv[1]);
    return 2;
  }
  ::close(ends[1]);
  if (::dup2(ends[0], STDIN_FILENO) < 0) return 2;
  ::close(ends[0]);
  ::execv(argv[2], argv + 2);
  std::fprintf(stderr, "pipe_feed: cannot run %s: %s\n", argv[2], std::strerror(errno));
  return 2;
}
