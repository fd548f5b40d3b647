// zenora: the command-line host of the sunlight-analysis engine.

#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "progress.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return zenora::tool::RunCommandLine(arguments, std::cout, std::cerr,
                                      zenora::tool::StandardErrorIsTerminal());
}
