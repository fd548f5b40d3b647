#ifndef ZENORA_TOOLS_COMMANDS_H
#define ZENORA_TOOLS_COMMANDS_H

#include <iosfwd>
#include <string>
#include <vector>

namespace zenora::tool {

// Runs one `zenora` command line (without the program name): the summary
// goes to `out`, errors (one line each) and progress to `err`. Returns the
// exit code (see ExitCode in cli.h).
int RunCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   bool showProgress);

}  // namespace zenora::tool

#endif
