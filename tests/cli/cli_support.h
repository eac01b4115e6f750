// Runs velmor-cli in-process and captures what it writes: its own output and errors,
// and the progress lines the filters print on the process's standard output.
#pragma once

#include "cli.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace velmor::test {

struct CliResult {
    int code;
    std::string out;  // the command's output, then the filters' progress lines
    std::string err;
};

inline CliResult runCli(const std::vector<std::string>& args, bool interactive = false) {
    std::ostringstream filterLines;
    std::streambuf* old = std::cout.rdbuf(filterLines.rdbuf());
    std::ostringstream out, err;
    const int code = cli::run(args, out, err, interactive);
    std::cout.rdbuf(old);
    return {code, out.str() + filterLines.str(), err.str()};
}

}  // namespace velmor::test
