/*
 * Turns an argument list into one subcommand's work and an exit code, and holds the helpers the
 * subcommands share. run() first has each add...Command function register its options and return a
 * handler, then parses, then calls the handler of the subcommand given. Validators act during the
 * parse, so a handler starts from values that have passed them. A handler can report failure by
 * throwing, which run() turns into a message and kFailure; a MadeFolder on the handler's stack
 * relies on the same unwinding to take its folders back.
 */
#include "cli.h"

#include "platform.h"
#include "db/sqlite.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>

namespace velmor::cli {

std::pair<std::string, std::string> splitDatabasePath(const std::string& path) { return platform::splitAtLastSlash(path); }

CLI::Validator existingDatabase() {
    return CLI::Validator(
        [](std::string& path) -> std::string {
            std::string problem = CLI::ExistingFile(path);
            std::error_code ec;
            // A folder at this path fails ExistingFile too, but gets no advice to create a
            // database, since the name is already in use. The error_code overload keeps exists()
            // from throwing during the parse.
            if (!problem.empty() && !std::filesystem::exists(path, ec))
                problem += "; make a study database with: velmor-cli create " + path;
            return problem;
        },
        "FILE", "existing study database");
}

std::string listRunsHint(const std::string& db) { return "list the runs with: velmor-cli runs " + db; }

std::string folderOf(const std::string& file_path) { return platform::splitAtLastSlash(file_path).first; }

// Walks up to the nearest folder that exists, collecting the missing ones, then makes them from
// the outside in. For a/b/c with just a present, missing holds a/b/c and a/b, and a/b is made
// first.
MadeFolder::MadeFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    if (folder.empty()) return;
    fs::path path = fs::path(folder).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();  // "pages/" names the folder "pages"
    // Names the failing path when it is not the requested folder itself: with a file at a/b,
    // asking for a/b/c ends in "a/b: a file is in the way, not a folder".
    const auto cannot = [&folder, &path](const fs::path& at, const std::string& reason) {
        return VelmorError("cannot make the folder " + folder + ": " +
                           (at == path ? reason : at.string() + ": " + reason));
    };
    // The folder and its ancestors that are missing, innermost first.
    std::vector<fs::path> missing;
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
        std::error_code ec;
        const auto status = fs::status(p, ec);
        if (fs::is_directory(status)) break;
        // The type decides rather than ec, which can also be set for a path that is merely
        // missing.
        if (status.type() == fs::file_type::none) throw cannot(p, ec.message());
        if (status.type() != fs::file_type::not_found) throw cannot(p, "a file is in the way, not a folder");
        missing.push_back(p);
        // The parent of a root is the root itself, so a missing root would loop forever without
        // this; a relative path ends when its parent is empty.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        std::error_code ec;
        if (!fs::create_directory(*it, ec) && ec) {
            // The destructor does not run for an object whose constructor throws, so the folders
            // made so far are removed here.
            removeMade();
            throw cannot(*it, ec.message());
        }
        made_.push_back(it->string());
    }
}

MadeFolder::~MadeFolder() { removeMade(); }

// Goes innermost first and stops at the first folder remove() does not take away, because a folder
// left standing keeps its parents from being empty.
void MadeFolder::removeMade() noexcept {
    std::error_code ec;
    // fs::remove removes a folder only when it is empty.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        if (!std::filesystem::remove(*it, ec)) break;
    made_.clear();
}

// CLI11 fills positionals in the order they are added, so the order of these calls fixes DB
// ARCHIVE OUTDIR. The options keep references into args, which must outlive the parse.
void addStudyArchiveFolder(CLI::App& sub, StudyArchiveFolder& args, const std::string& outdir_help) {
    sub.add_option("DB", args.db, "Path of the study database file")->required()->check(existingDatabase());
    sub.add_option("ARCHIVE", args.archive, "srcML archive the tokens were identified with")
        ->required()
        ->check(CLI::ExistingFile);
    sub.add_option("OUTDIR", args.outdir, outdir_help + " (made, with its parents, when missing)")->required();
}

// The lambda copies field because the validator outlives the caller's object; decimalInteger()
// passes a temporary. The canonical text reaches the option when the validator is attached with
// transform(), while check() drops changes to the value.
CLI::Validator numberOption(const NumberField& field) {
    return CLI::Validator(
        [field](std::string& value) -> std::string {
            const NumberReading reading = readNumberField(value, field);
            if (!reading.read()) return reading.problem;
            value = reading.canonical();
            return {};
        },
        "", "");
}

CLI::Validator decimalInteger() { return numberOption(NumberField{}); }

std::string rangeHelp(const NumberField& field) { return " (" + rangeText(field) + ")"; }

void addRunOption(CLI::App& sub, std::vector<std::int64_t>& runs, const std::string& help) {
    // Ids below 1 are refused during the parse. "--run 3 --run 5" gives {3, 5}; without the option
    // the vector stays empty.
    NumberField run_id;
    run_id.least = 1;
    sub.add_option("--run", runs, help)
        ->transform(numberOption(run_id))
        ->expected(1)
        ->allow_extra_args(false)  // one id per --run, so that the arguments after it stay positional
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

std::string versionText() {
    std::string text = "velmor-cli " VELMOR_VERSION;
    const std::string commit = VELMOR_COMMIT;
    if (!commit.empty()) text += " (commit " + commit + ")";
    return text;
}

namespace {

// Draws "done/total" as a percentage on one line, at most a few times a second.
struct ProgressLine {
    std::ostream& err;
    bool interactive;
    bool drawn = false;
    std::chrono::steady_clock::time_point last{};

    void clear() {
        if (drawn) {
            err << "\r\033[K" << std::flush;
            drawn = false;
        }
    }
    void draw(std::uint64_t done, std::uint64_t total) {
        if (!interactive || total == 0) return;
        const auto now = std::chrono::steady_clock::now();
        // Redraws within 100 ms of the last are skipped, except the first and the final one, which
        // has to get through so that the line is cleared below.
        if (drawn && done < total && now - last < std::chrono::milliseconds(100)) return;
        last = now;
        const double pct = 100.0 * static_cast<double>(done) / static_cast<double>(total);
        char buf[64];
        // The number is padded to five characters, so a shorter one fully covers a longer one; 3
        // of 8 shows as 37.5%, and done beyond total as 100.0%.
        std::snprintf(buf, sizeof buf, "\r  %5.1f%%", pct > 100.0 ? 100.0 : pct);
        err << buf << std::flush;
        drawn = true;
        if (done >= total) clear();
    }
};

}  // namespace

Progress Context::progress() {
    // The three callbacks share one ProgressLine, so a status or warning knows whether a
    // percentage is on screen and erases it before writing. It refers to err, which must outlive
    // the returned Progress.
    auto line = std::make_shared<ProgressLine>(ProgressLine{err, interactive});
    Progress p;
    p.status = [line](const std::string& text) {
        line->clear();
        line->err << text << '\n' << std::flush;
    };
    p.progress = [line](std::uint64_t done, std::uint64_t total) { line->draw(done, total); };
    p.warning = [line](const std::string& text) {
        line->clear();
        line->err << text << '\n' << std::flush;
    };
    return p;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool interactive) {
    CLI::App app{"Velmor Toolkit: gathers eye-tracking study sessions into an SQLite study database,\n"
                 "maps gazes to source code, detects fixations and exports highlighted sources.",
                 "velmor-cli"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Show the help of every command");
    app.set_version_flag("--version", versionText(), "Show the version of this build and exit");

    std::vector<std::pair<CLI::App*, Handler>> commands;
    auto add = [&](Handler (*reg)(CLI::App&)) {
        // An empty filter makes get_subcommands return every registered subcommand, parsed or not.
        // New ones are appended, so the count before registration is the index of the one reg
        // adds: 2 before the third call, found at index 2.
        const std::size_t before = app.get_subcommands({}).size();
        Handler h = reg(app);
        commands.emplace_back(app.get_subcommands({}).at(before), std::move(h));
    };
    add(addCreateCommand);
    add(addFilesCommand);
    add(addImportCommand);
    add(addTokensCommand);
    add(addFixationsCommand);
    add(addExportCommand);
    add(addQualityCommand);
    add(addMeasuresCommand);
    add(addHeatmapCommand);
    add(addCompareCommand);
    add(addRunsCommand);
    add(addCorrectCommand);
    add(addConvertCommand);

    std::vector<const char*> argv;
    argv.push_back("velmor-cli");
    for (const auto& a : args) argv.push_back(a.c_str());

    // The help and version exceptions derive from ParseError, so they must be caught before it or
    // asking for help would return kUsage. The code app.exit() returns is ignored in favour of
    // ExitCode.
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp& e) {
        app.exit(e, out, err);
        return kSuccess;
    } catch (const CLI::CallForAllHelp& e) {
        app.exit(e, out, err);
        return kSuccess;
    } catch (const CLI::CallForVersion& e) {
        app.exit(e, out, err);
        return kSuccess;
    } catch (const CLI::ParseError& e) {
        app.exit(e, out, err);
        return kUsage;
    }

    Context ctx{out, err, interactive};
    for (auto& [sub, handler] : commands) {
        if (!sub->parsed()) continue;
        try {
            return handler(ctx);
        } catch (const std::exception& e) {
            err << "velmor-cli " << sub->get_name() << ": " << e.what() << '\n';
            return kFailure;
        }
    }
    // require_subcommand(1) already makes a missing subcommand a parse error, so this is a
    // fallback that gives every path a return value.
    return kUsage;
}

}  // namespace velmor::cli
