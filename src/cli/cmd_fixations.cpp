// velmor-cli fixations: one fixation run per session with the chosen filter.
#include "cli.h"
#include "commands/commands.h"

#include <cstdint>
#include <memory>
#include <ostream>

namespace velmor::cli {

namespace {

using commands::FixationParameter;

// Ties a parameter to its spelling on the command line and to the filter that uses it. A null
// filter marks a parameter that is read whichever filter is chosen.
struct ParameterOption {
    FixationParameter parameter;
    const char* name;
    const char* filter;  // the filter that reads it
};

// The handler looks rows up by parameter and uses the result without a null check, so each
// parameter it reads needs a row here. The names must also match the strings given to add_option,
// since sub->count looks options up by name.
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

// An option's help: what it sets, and the range of its value.
std::string help(const char* text, FixationParameter parameter) {
    return std::string(text) + rangeHelp(commands::fixationParameterField(parameter));
}

// The window's rule for the parameter's option, but for its range, which only binds the
// chosen filter's parameters (a value of another filter's option is only named as unused):
// a number out of range is handed on as typed and read again once the filter is known.
CLI::Validator number(FixationParameter parameter) {
    // Copied into the lambda by value, because the validator is called during parsing, long after
    // this function has returned.
    const NumberField field = commands::fixationParameterField(parameter);
    return CLI::Validator(
        [field](std::string& value) -> std::string {
            const NumberReading reading = readNumberField(value, field);
            // An empty string tells CLI11 that the value is accepted. Text that is no number at
            // all still fails below, even for a filter that was not chosen, while an out-of-range
            // number passes unchanged.
            if (reading.kind == NumberReading::Problem::OutOfRange) return {};
            if (!reading.read()) return reading.problem;
            // CLI11 runs this as a transform, so writing to value replaces the typed text with its
            // canonical form, and that is what the handler reads later.
            value = reading.canonical();
            return {};
        },
        "", "");
}

// The option's value read by the whole rule, its range too.
NumberReading readOption(const std::string& text, FixationParameter parameter) {
    return readNumberField(text, commands::fixationParameterField(parameter));
}

// Handed to checkFixationSettings so that its messages name the option as the user typed it. A
// parameter without a row in the table falls back to its general label.
std::string optionName(FixationParameter parameter) {
    for (const auto& option : kParameterOptions)
        if (option.parameter == parameter) return option.name;
    return commands::fixationParameterLabel(parameter);
}

}  // namespace

Handler addFixationsCommand(CLI::App& app) {
    auto* sub = app.add_subcommand("fixations", "Detect fixations in every session of DB and store one fixation run per session");
    // The values stay text until the handler runs, because whether a range applies depends on the
    // filter, and options may be given in any order. The defaults are text too, so they pass
    // through the same reading as typed values.
    struct Args {
        std::string db;
        std::string filter;
        std::string windowSize = "4", radius = "35", peak = "40";
        std::string dispersion = "125", durationWindow = "10";
        std::string velocity = "50", duration = "80";
        std::string maxGap = std::to_string(commands::kDefaultMaxGap);
    };
    auto args = std::make_shared<Args>();
    sub->add_option("DB", args->db, "Path of the study database file")->required()->check(existingDatabase());
    // The transform rewrites the value to the spelling in the list, so idt is stored as IDT. The
    // handler's exact comparisons with the table's filter names depend on that.
    sub->add_option("--filter", args->filter, "Fixation filter, in any case (idt is IDT)")->required()->transform(CLI::IsMember({"BASIC", "IDT", "IVT"}, CLI::ignore_case));
    sub->add_option("--window-size", args->windowSize,
                    help("BASIC: samples in each comparison window", FixationParameter::WindowSize))
        ->transform(number(FixationParameter::WindowSize))->capture_default_str();
    sub->add_option("--radius", args->radius,
                    help("BASIC: merge radius in pixels", FixationParameter::Radius))
        ->transform(number(FixationParameter::Radius))->capture_default_str();
    sub->add_option("--peak", args->peak,
                    help("BASIC: peak threshold in pixels", FixationParameter::Peak))
        ->transform(number(FixationParameter::Peak))->capture_default_str();
    sub->add_option("--dispersion", args->dispersion,
                    help("IDT: dispersion threshold in pixels", FixationParameter::Dispersion))
        ->transform(number(FixationParameter::Dispersion))->capture_default_str();
    sub->add_option("--duration-window", args->durationWindow,
                    help("IDT: minimum samples in a fixation window", FixationParameter::DurationWindow))
        ->transform(number(FixationParameter::DurationWindow))->capture_default_str();
    sub->add_option("--velocity", args->velocity,
                    help("IVT: velocity threshold in pixels per sample", FixationParameter::Velocity))
        ->transform(number(FixationParameter::Velocity))->capture_default_str();
    sub->add_option("--duration", args->duration,
                    help("IVT: minimum fixation duration in milliseconds", FixationParameter::Duration))
        ->transform(number(FixationParameter::Duration))->capture_default_str();
    sub->add_option("--max-gap", args->maxGap,
                    "Cut each gaze target's samples where the system time pauses for more than this many "
                    "milliseconds, and filter each piece on its own" +
                        rangeHelp(commands::fixationParameterField(FixationParameter::MaxGap)) +
                        "; none (in any case, or an empty value): no cut")
        ->transform(number(FixationParameter::MaxGap))
        ->type_name("MS|none")
        ->capture_default_str();
    sub->footer("Each run is committed on its own; the filters print their progress on standard output.");

    // The raw pointer to the subcommand is used to count typed options; CLI11's App owns the
    // subcommand, so the app must outlive this handler.
    return [args, sub](Context& ctx) {
        commands::FixationSettings settings;
        settings.algorithm = args->filter;
        // Pairs each parameter with its text in args. A new parameter needs an entry here, a row
        // in kParameterOptions and a case in the switch below; without the entry its option would
        // be parsed but not applied.
        const std::pair<FixationParameter, const std::string*> texts[] = {
            {FixationParameter::WindowSize, &args->windowSize}, {FixationParameter::Radius, &args->radius},
            {FixationParameter::Peak, &args->peak},
            {FixationParameter::Dispersion, &args->dispersion},
            {FixationParameter::DurationWindow, &args->durationWindow},
            {FixationParameter::Velocity, &args->velocity}, {FixationParameter::Duration, &args->duration},
            {FixationParameter::MaxGap, &args->maxGap}};
        for (const auto& [parameter, text] : texts) {
            const ParameterOption* option = nullptr;
            for (const auto& o : kParameterOptions)
                if (o.parameter == parameter) option = &o;
            // With IDT, for example, dispersion, duration window and max gap are read, and the
            // other five keep the values FixationSettings starts with. Skipping comes before
            // reading, so an out-of-range --radius does not stop an IDT run.
            if (option->filter != nullptr && settings.algorithm != option->filter) continue;  // named as unused below
            const NumberReading reading = readOption(*text, parameter);
            // This is where a range that the option's validator let pass takes effect for the
            // chosen filter. Returning here leaves the database untouched, as generation starts
            // further down.
            if (!reading.read()) {
                ctx.err << "velmor-cli fixations: " << option->name << ": " << reading.problem << '\n';
                return kUsage;
            }
            // No number was given, so settings.max_gap stays as FixationSettings initialised it.
            if (!reading.number) continue;  // --max-gap none
            switch (parameter) {
                case FixationParameter::WindowSize: settings.window_size = *reading.number; break;
                case FixationParameter::Radius: settings.radius = *reading.number; break;
                case FixationParameter::Peak: settings.peak = *reading.number; break;
                case FixationParameter::Dispersion: settings.dispersion = *reading.number; break;
                case FixationParameter::DurationWindow: settings.duration_window = *reading.number; break;
                case FixationParameter::Velocity: settings.velocity = *reading.number; break;
                case FixationParameter::Duration: settings.duration = *reading.number; break;
                case FixationParameter::MaxGap: settings.max_gap = *reading.number; break;
            }
        }

        // Runs after the loop because it looks at the settings as a whole, once the chosen
        // filter's values are all in place. A returned problem is a usage error, like one in a
        // single value.
        if (auto problem = commands::checkFixationSettings(settings, optionName)) {
            ctx.err << "velmor-cli fixations: " << *problem << '\n';
            return kUsage;
        }
        for (const auto& option : kParameterOptions) {
            // count is above zero only for options typed by the user, so defaults cause no
            // message. With --filter IVT --radius 20 the radius is named as unused and the run
            // goes on; --max-gap has a null filter and is not named.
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
