/*
 * Defines commands that throw VelmorError before reading an argument or touching a file, each
 * compiled only under its own macro, so that the name is not defined twice where the core supplies
 * the command.
 */
#include "pending_commands.h"

#include "platform.h"

namespace velmor::commands {

#ifdef VELMOR_PENDING_IDENTIFY_TOKENS
IdentifyTokensResult identifyTokens(const std::string&, const std::string&, const std::string&, bool,
                                    const Progress&) {
    throw VelmorError("Identify Tokens is not available in this build");
}
#endif

#ifdef VELMOR_PENDING_EXPORT
ExportResult exportFixationHighlighting(const std::string&, const std::string&, const std::string&,
                                        const std::string&, const std::string&, const Progress&) {
    throw VelmorError("Export Fixation Highlighting is not available in this build");
}
#endif

}  // namespace velmor::commands
