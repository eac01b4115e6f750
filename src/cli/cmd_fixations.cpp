// velmor-cli fixations: one fixation run per session with the chosen filter.
#include "cli.h"

#include <memory>

namespace velmor::cli {

Handler addFixationsCommand(CLI::App& app) {
    auto* sub = app.add_subcommand("fixations", "Detect fixations in every session of DB and store one fixation run per session");
    struct Args {
        std::string db;
        std::string filter;
        long long windowSize = 4, radius = 35, peak = 40;
        long long dispersion = 125, durationWindow = 10;
        long long velocity = 50, duration = 80;
    };
    auto args = std::make_shared<Args>();
    sub->add_option("DB", args->db, "Path of the study database file")->required()->check(CLI::ExistingFile);
    sub->add_option("--filter", args->filter, "Fixation filter")->required()->check(CLI::IsMember({"BASIC", "IDT", "IVT"}));
    sub->add_option("--window-size", args->windowSize, "BASIC: samples in each comparison window")->capture_default_str();
    sub->add_option("--radius", args->radius, "BASIC: merge radius in pixels")->capture_default_str();
    sub->add_option("--peak", args->peak, "BASIC: peak threshold in pixels")->capture_default_str();
    sub->add_option("--dispersion", args->dispersion, "IDT: dispersion threshold in pixels")->capture_default_str();
    sub->add_option("--duration-window", args->durationWindow, "IDT: minimum samples in a fixation window")->capture_default_str();
    sub->add_option("--velocity", args->velocity, "IVT: velocity threshold in pixels per sample")->capture_default_str();
    sub->add_option("--duration", args->duration, "IVT: minimum fixation duration in milliseconds")->capture_default_str();
    return [args](Context& ctx) {
        ctx.err << "velmor-cli fixations: not available in this build\n";
        return kFailure;
    };
}

}  // namespace velmor::cli
