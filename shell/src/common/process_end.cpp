/*
 * Ends the process through _Exit, which need not flush stdio buffers, so both streams are flushed
 * first.
 */
#include "common/process_end.h"

#include <cstdio>
#include <cstdlib>

namespace quelmar {

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void fatal_stop(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  end_process(1);
}

}  // namespace quelmar
