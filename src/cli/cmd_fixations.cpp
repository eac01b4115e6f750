// velmor-cli fixations: one fixation run per session with the chosen filter.
#include "cli.h"
#include "commands/commands.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <ostream>

namespace velmor::cli {

namespace {

using commands::FixationParameter;

struct ParameterOption {
    FixationParameter parameter;
    const char* name;
    const char* filter;  // the filter that reads it
};

constexpr ParameterOption kParameterOptions[] = {
    {FixationParameter::WindowSize, "--window-size", "BASIC"},
    {FixationParameter::Radius, "--radius", "BASIC"},
    {FixationParameter::Peak, "--peak", "BASIC"},
    {FixationParameter::Dispersion, "--dispersion", "IDT"},
    {FixationParameter::DurationWindow, "--duration-window", "IDT"},
    {FixationParameter::Velocity, "--velocity", "IVT"},
    {FixationParameter::Duration, "--duration", "IVT"},
    {FixationParameter::MaxGap, "--max-gap", nullptr},
};

// An option's help: what it sets, and the rule for its value when it has one.
std::string help(const char* text, FixationParameter parameter) {
    const std::string rule = commands::fixationParameterRule(parameter);
    return rule.empty() ? std::string(text) : std::string(text) + " (" + rule + ")";
}

std::string optionName(FixationParameter parameter) {
    for (const auto& option : kParameterOptions)
        if (option.parameter == parameter) return option.name;
    return commands::fixationParameterLabel(parameter);
}

// "none", or a decimal integer as decimalInteger reads it.
CLI::Validator maxGapValue() {
    const CLI::Validator decimal = decimalInteger();
    return CLI::Validator(
        [decimal](std::string& value) -> std::string {
            if (value == "none") return {};
            std::string problem = decimal(value);
            return problem.empty() ? problem : problem + " or none";
        },
        "", "MS|none");
}

}  // namespace

Handler addFixationsCommand(CLI::App& app) {
    auto* sub = app.add_subcommand("fixations", "Detect fixations in every session of DB and store one fixation run per session");
    struct Args {
        std::string db;
        std::string filter;
        long long windowSize = 4, radius = 35, peak = 40;
        long long dispersion = 125, durationWindow = 10;
        long long velocity = 50, duration = 80;
        std::string maxGap = std::to_string(commands::kDefaultMaxGap);
    };
    auto args = std::make_shared<Args>();
    sub->add_option("DB", args->db, "Path of the study database file")->required()->check(existingDatabase());
    sub->add_option("--filter", args->filter, "Fixation filter, in any case (idt is IDT)")->required()->transform(CLI::IsMember({"BASIC", "IDT", "IVT"}, CLI::ignore_case));
    sub->add_option("--window-size", args->windowSize,
                    help("BASIC: samples in each comparison window", FixationParameter::WindowSize))
        ->transform(decimalInteger())->capture_default_str();
    sub->add_option("--radius", args->radius,
                    help("BASIC: merge radius in pixels", FixationParameter::Radius))
        ->transform(decimalInteger())->capture_default_str();
    sub->add_option("--peak", args->peak,
                    help("BASIC: peak threshold in pixels", FixationParameter::Peak))
        ->transform(decimalInteger())->capture_default_str();
    sub->add_option("--dispersion", args->dispersion,
                    help("IDT: dispersion threshold in pixels", FixationParameter::Dispersion))
        ->transform(decimalInteger())->capture_default_str();
    sub->add_option("--duration-window", args->durationWindow,
                    help("IDT: minimum samples in a fixation window", FixationParameter::DurationWindow))
        ->transform(decimalInteger())->capture_default_str();
    sub->add_option("--velocity", args->velocity,
                    help("IVT: velocity threshold in pixels per sample", FixationParameter::Velocity))
        ->transform(decimalInteger())->capture_default_str();
    sub->add_option("--duration", args->duration,
                    help("IVT: minimum fixation duration in milliseconds", FixationParameter::Duration))
        ->transform(decimalInteger())->capture_default_str();
    sub->add_option("--max-gap", args->maxGap,
                    "Cut each gaze target's samples where the system time pauses for more than this many "
                    "milliseconds, and filter each piece on its own (at least 1); none: no cut")
        ->transform(maxGapValue())
        ->type_name("MS|none")
        ->capture_default_str();
    sub->footer("Each run is committed on its own; the filters print their progress on standard output.");

    return [args, sub](Context& ctx) {
        commands::FixationSettings settings;
        settings.algorithm = args->filter;
        settings.window_size = args->windowSize;
        settings.radius = args->radius;
        settings.peak = args->peak;
        settings.dispersion = args->dispersion;
        settings.duration_window = args->durationWindow;
        settings.velocity = args->velocity;
        settings.duration = args->duration;
        if (args->maxGap != "none") settings.max_gap = std::stoll(args->maxGap);

        if (auto problem = commands::checkFixationSettings(settings, optionName)) {
            ctx.err << "velmor-cli fixations: " << *problem << '\n';
            return kUsage;
        }
        for (const auto& option : kParameterOptions) {
            if (option.filter != nullptr && settings.algorithm != option.filter && sub->count(option.name) > 0)
                ctx.err << "velmor-cli fixations: " << option.name << " is not used by the " << settings.algorithm
                        << " filter\n";
        }

        const auto [folder, name] = splitDatabasePath(args->db);
        const auto result = commands::generateFixationData(folder, name, settings, ctx.progress());
        ctx.err << commands::fixationRunsSummary(settings, result) << '\n';
        return kSuccess;
    };
}

}  // namespace velmor::cli
