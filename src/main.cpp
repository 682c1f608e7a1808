// The process entry: the studio, with its command bridge on this computer.
#include <cstdio>

#include "commands/run_app.hpp"

int main(int argc, char** argv) {
  const auto options = vantrel::commands::parse_launch(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().c_str());
    return 2;
  }
  vantrel::commands::run_app(*options);
}
