// A one-thread embedder of libqowin that writes lines through a file stream, as a host that
// never ends at a signal does: what the library's streams cost it.
//   qo_put_line_bench [FILE [LINES]]
// Writes LINES (default 500000) lines of 60 bytes to FILE (default /dev/null) and prints the CPU
// time that took, in milliseconds. To compare builds, run each build's own beside the others,
// each with its own library: bench/stream-costs.sh does.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qo/file_stream.h"
#include "qo/pointer.h"

namespace {

double cpu_ms() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  char const* path = argc > 1 ? argv[1] : "/dev/null";
  const long lines = argc > 2 ? std::atol(argv[2]) : 500000;
  QoSmartPointer<qo_file_stream_t> out(new qo_file_stream_t);
  if (!out->open(path, "w")) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 2;
  }
  const std::string line(59, 'x');  // and the line end
  bool done = true;
  const double start = cpu_ms();
  for (long i = 0; i < lines && done; ++i) out->put_line(line.c_str(), done);
  out->close();
  std::printf("%.1f\n", cpu_ms() - start);
  return done ? 0 : 1;
}
