// Stand-ins for the core's token mapping and highlight export commands, for a build whose
// core does not hold them yet (src/gui/CMakeLists.txt decides): each throws when called,
// saying that the command is not available in this build.
#pragma once

#include "progress.h"

#include <cstddef>
#include <string>

namespace velmor::commands {

#ifdef VELMOR_PENDING_IDENTIFY_TOKENS
struct IdentifyTokensResult {
    std::size_t files_mapped = 0;
    std::size_t files_not_found = 0;
    std::size_t gazes_with_token = 0;
};
IdentifyTokensResult identifyTokens(const std::string& db_folder, const std::string& db_name,
                                    const std::string& srcml_archive_path, bool overwrite, const Progress& progress);
#endif

#ifdef VELMOR_PENDING_EXPORT
struct ExportResult {
    std::size_t runs = 0;
    std::size_t pages = 0;
};
ExportResult exportFixationHighlighting(const std::string& db_folder, const std::string& db_name,
                                        const std::string& srcml_archive_path, const std::string& output_dir,
                                        const std::string& page_script_path, const Progress& progress);
#endif

}  // namespace velmor::commands
