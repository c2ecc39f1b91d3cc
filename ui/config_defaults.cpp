// Writes the default configuration, in the file's key order, for the page's
// build: the form starts from the native side's defaults and takes its keys
// from them, so that a new key of the table of fields needs no edit here.
//
//   kr_config_defaults <output file>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "config/config.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kr_config_defaults <output file>\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << kr::config::config_to_json(kr::config::Config{}).dump(2) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "kr_config_defaults: cannot write %s: %s\n", argv[1],
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
