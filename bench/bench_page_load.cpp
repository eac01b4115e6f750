// How long headless Chromium takes to open a run heat page of many fixations on one file,
// with its reading-order figure and replay against the same page without them (the page as
// it was before the figure). The page is JsonPrimitive.java of the shared archive-small.xml
// read by a generated run: 20,000 fixations on the file (the most a figure draws in full)
// and 2,000, each on one of the file's identifiers, mostly the next one, sometimes skipping
// ahead or going back, 80 to 400 ms long, 20 to 60 ms apart.
//
// Each load is a fresh browser with a fresh profile, offline; the two pages alternate. Shown:
// the load event as the page itself times it (performance.now() in a load listener: parsing,
// the page script, the prettifier and the figure's script), and the whole browser run (wall
// and processor time of the browser and its children), medians and ranges.
#include "bench_child.h"
#include "bench_support.h"
#include "export/exporter.h"
#include "export/heatmap.h"
#include "export/reading_order.h"
#include "mapping/srcml_handler.h"
#include "measures/reading_measures.h"
#include "resources/chromium.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmor;

namespace {

constexpr int kLoads = 5;
const std::string kFile = "gson/gson/src/main/java/com/google/gson/JsonPrimitive.java";

// A run page of `count` fixations over `identifiers`, with or without its figure.
heatmap::HeatPage generatedPage(const std::vector<exporter::TokenLocation>& identifiers, std::int64_t lines,
                                std::size_t count, reading_order::FigureInput& figure) {
    std::mt19937 rng(29);
    heatmap::HeatPage page;
    page.kind = heatmap::PageKind::Run;
    page.file = kFile;
    page.about = "Fixation run 1 \xC2\xB7 participant P1 \xC2\xB7 filter IDT";
    std::map<std::size_t, heatmap::TokenHeat> tokens;
    std::size_t at = 0;
    std::int64_t time = 0;
    figure = {};
    figure.lines = lines;
    for (std::size_t i = 0; i < count; ++i) {
        const auto move = rng() % 20;
        at = move < 14 ? at + 1 : move < 17 ? at + 2 + rng() % 8 : at - std::min<std::size_t>(at, 1 + rng() % 30);
        at %= identifiers.size();
        const exporter::TokenLocation& id = identifiers[at];
        const std::int64_t duration = 80 + static_cast<std::int64_t>(rng() % 321);
        reading_order::FigureFixation& f = figure.fixations.emplace_back();
        f.place = i;
        f.order = static_cast<std::int64_t>(i) + 1;
        f.start_ms = time;
        f.duration_ms = duration;
        f.line = id.line;
        f.column = id.column;
        f.token = id.token;
        heatmap::TokenHeat& t = tokens[at];
        if (t.fixations == 0) {
            t.line = id.line;
            t.column = id.column;
            t.token = id.token;
            t.first_fixation_ms = duration;
            t.first_pass_ms = duration;
        }
        ++t.fixations;
        ++t.visits;
        t.total_ms += duration;
        t.orders.push_back(f.order);
        page.line_totals[id.line] += duration;
        ++page.fixations;
        page.total_ms += duration;
        time += duration + 20 + static_cast<std::int64_t>(rng() % 41);
    }
    figure.span_ms = time;
    figure.run_fixations = count;
    for (auto& [index, t] : tokens) page.tokens.push_back(std::move(t));
    return page;
}

// A copy of `page` that notes, in its DOM, when its load event came.
fs::path timed(const fs::path& page) {
    std::string html = test::readFile(page.string());
    html.insert(html.rfind("</body>"),
                "<script>addEventListener('load', function () { var p = document.createElement('p'); "
                "p.id = 'load-ms'; p.textContent = String(performance.now()); document.body.appendChild(p); });"
                "</script>");
    const fs::path copy = page.parent_path() / ("timed-" + page.filename().string());
    test::writeFile(copy.string(), html);
    return copy;
}

struct Load {
    double load_ms = 0;  // the page's own load event
    double wall = 0;     // the whole browser run
    double cpu = 0;
};

double childrenCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Load load(const fs::path& page, int n) {
    test::TempDir dir;
    const std::string dom = dir.file("dom.html");
    const double cpu0 = childrenCpu();
    const auto t0 = std::chrono::steady_clock::now();
    const int code = test::runProgram(
        {"timeout", "300", test::kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + (dir.path() / ("profile-" + std::to_string(n))).string(),
         "--host-resolver-rules=MAP * ~NOTFOUND", "--dump-dom", "file://" + page.string()},
        dom);
    Load l;
    l.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    l.cpu = childrenCpu() - cpu0;
    std::smatch m;
    const std::string text = test::readFile(dom);
    static const std::regex note("<p id=\"load-ms\">([0-9.]+)</p>");
    if (code != 0 || !std::regex_search(text, m, note))
        throw std::runtime_error("chromium did not load " + page.string());
    l.load_ms = std::stod(m[1]);
    return l;
}

void compare(const bench::Scratch& scratch, const std::vector<std::string>& lines, std::size_t count) {
    const auto identifiers = bench::identifiersOf(lines);
    reading_order::FigureInput figure;
    heatmap::HeatPage page = generatedPage(identifiers, static_cast<std::int64_t>(lines.size()), count, figure);
    const std::string with_folder = scratch.file("with-" + std::to_string(count));
    const std::string without_folder = scratch.file("without-" + std::to_string(count));
    fs::create_directories(with_folder);
    fs::create_directories(without_folder);
    const std::string without = heatmap::writeHeatPage(without_folder, page, lines).path;
    page.reading_order = reading_order::runFigureHtml(figure, "JsonPrimitive-run-1");
    const std::string with = heatmap::writeHeatPage(with_folder, page, lines).path;
    exporter::copyPageScript(VELMOR_PAGE_SCRIPT, with_folder);
    exporter::copyPageScript(VELMOR_PAGE_SCRIPT, without_folder);
    const fs::path timed_with = timed(with), timed_without = timed(without);

    std::vector<double> with_ms, with_wall, with_cpu, without_ms, without_wall, without_cpu;
    for (int n = 0; n < kLoads; ++n) {
        const auto one = [&](const fs::path& p, std::vector<double>& ms, std::vector<double>& wall,
                             std::vector<double>& cpu) {
            const Load l = load(p, n);
            ms.push_back(l.load_ms);
            wall.push_back(l.wall);
            cpu.push_back(l.cpu);
        };
        if (n % 2 == 0) {
            one(timed_with, with_ms, with_wall, with_cpu);
            one(timed_without, without_ms, without_wall, without_cpu);
        } else {
            one(timed_without, without_ms, without_wall, without_cpu);
            one(timed_with, with_ms, with_wall, with_cpu);
        }
    }
    const auto range = [](const std::vector<double>& v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f to %.0f", *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    std::printf("%zu fixations on %s (%zu lines)\n", count, kFile.c_str(), lines.size());
    std::printf("  with the figure: page %.2f MB; load event median %.0f ms (%s); browser run median %.2f s wall, "
                "%.2f s cpu\n",
                static_cast<double>(fs::file_size(with)) / 1e6, bench::median(with_ms), range(with_ms).c_str(),
                bench::median(with_wall), bench::median(with_cpu));
    std::printf("  without:         page %.2f MB; load event median %.0f ms (%s); browser run median %.2f s wall, "
                "%.2f s cpu\n",
                static_cast<double>(fs::file_size(without)) / 1e6, bench::median(without_ms),
                range(without_ms).c_str(), bench::median(without_wall), bench::median(without_cpu));
    std::printf("  ratio of the load events %.2f\n", bench::median(with_ms) / bench::median(without_ms));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string archive = std::string(VELMOR_SHARED_DATA) + "/srcml/archive-small.xml";
    if (!fs::exists(archive)) {
        std::printf("bench_page_load: skipped, %s is absent\n", archive.c_str());
        return 0;
    }
    if (!fs::exists(test::kChromium)) {
        std::printf("bench_page_load: skipped, no Chromium at %s\n", test::kChromium);
        return 0;
    }
    try {
        std::ostringstream quiet;
        const SRCMLHandler handler(archive, quiet);
        measures::ArchiveUnitLines unit_lines(handler);
        const auto* lines = unit_lines(kFile, "//src:unit[@filename=" + xpathLiteral(kFile) + "]");
        if (!lines) throw std::runtime_error("no unit of " + archive + " has the file name " + kFile);
        bench::Scratch scratch("page-load");
        for (const auto count : bench::sizesFrom(argc, argv, {2000, 20000}))
            compare(scratch, *lines, static_cast<std::size_t>(count));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_page_load: %s\n", e.what());
        return 1;
    }
    return 0;
}
