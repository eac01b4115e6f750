// The reading-order figures in a real browser: run pages and study pages opened in headless
// Chromium offline, the figure's bars checked against the database, and the replay and the
// pointing driven from a script put into a copy of the page.
#include "commands/commands.h"
#include "core/export_support.h"
#include "core/heat_study.h"
#include "database_access.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "mapping/srcml_handler.h"
#include "platform.h"
#include "resources/chromium.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::test;

namespace {

namespace fs = std::filesystem;

// What the injected script saw, by name.
std::map<std::string, std::string> notes(const std::string& dom) {
    std::map<std::string, std::string> found;
    const std::regex note("<li data-note=\"([a-z-]+)\">([^<]*)</li>");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), note); it != std::sregex_iterator(); ++it)
        found[(*it)[1]] = (*it)[2];
    return found;
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// A copy of a run page that, once loaded and prettified, notes the figure's bars (order and
// x), then drives the replay by keyboard and the figure by pointing, noting what is outlined.
fs::path withReplayChecks(const fs::path& page) {
    std::string html = readFile(page.string());
    const std::string script = R"js(<script>
window.addEventListener('load', function () { setTimeout(function () {
  var out = document.createElement('ul'); document.body.appendChild(out);
  function note(name, text) { var li = document.createElement('li'); li.setAttribute('data-note', name);
    li.textContent = text; out.appendChild(li); }
  var svg = document.querySelector('section.ro-run svg.ro-svg');
  var bars = svg.querySelectorAll('.ro-bars [data-order]');
  function barsAt() { return Array.prototype.map.call(bars, function (b) {
    var m = /^M([-0-9.]+)[ ]?[-0-9.]+h([0-9.]+)/.exec(b.getAttribute('d'));
    return b.getAttribute('data-order') + '@' + m[1] + '+' + m[2]; }).join(' '); }
  note('bars', barsAt());
  note('breaks', Array.prototype.map.call(svg.querySelectorAll('.ro-break'), function (b) {
    return b.getAttribute('data-ms') + '=' + b.querySelector('text').textContent.replace(/ s$/, ''); }).join(' '));
  // One click shows the whole run's time axis, another the file's again.
  var view = document.querySelector('.ro-view');
  view.click(); note('bars-run', barsAt());
  note('axes', svg.querySelector('.ro-axis-file').getAttribute('display') + ' ' +
       svg.querySelector('.ro-axis-run').getAttribute('display'));
  view.click(); note('bars-back', barsAt());
  function press(key) { svg.dispatchEvent(new KeyboardEvent('keydown', {key: key, bubbles: true})); }
  function current() {
    var bar = svg.querySelector('.ro-bars .cur'), tok = document.querySelector('span.tok.ro-cur');
    return (bar ? bar.getAttribute('data-order') : '-') + ':' + (tok ? tok.getAttribute('data-order') : '-');
  }
  note('start', document.querySelector('.ro-pos').textContent + '|' +
       document.querySelectorAll('.ro-bars .cur, span.tok.ro-cur').length);
  // Whether the figure, the controls and the current token show, the token under the controls.
  function inView() {
    var h = window.innerHeight, c = document.querySelector('.ro-replay').getBoundingClientRect();
    var f = svg.getBoundingClientRect(), tok = document.querySelector('span.tok.ro-cur');
    var t = tok ? tok.getBoundingClientRect() : null;
    var section = document.querySelector('section.ro-run').getBoundingClientRect();
    return [f.top >= 0 && f.bottom <= h, c.top >= 0 && c.bottom <= h,
            !t || (t.top >= section.bottom && t.bottom <= h)].join(',');
  }
  svg.focus();
  var steps = [];
  for (var i = 0; i < Math.min(bars.length, 6); i++) { press('ArrowRight'); steps.push(current()); }
  note('right', steps.join(' '));
  note('live', document.querySelector('.ro-live').textContent);
  note('circles', String(document.querySelectorAll('.ro-overlay circle').length));
  press('ArrowLeft'); note('left', current());
  press('End'); note('end', current()); note('end-view', inView());
  press('Home'); note('home', current()); note('home-view', inView());
  note('home-live', document.querySelector('.ro-live').textContent);
  press(' ');
  note('playing', document.querySelector('.ro-play').textContent);
  setTimeout(function () {
    note('played', current() + ' at ' + document.querySelector('.ro-slider').value);
    note('played-live', document.querySelector('.ro-live').textContent);
    press(' ');
    note('paused-live', document.querySelector('.ro-live').textContent);
    // Pointing at each bar outlines its token; pointing at a token lights its bars.
    var pointed = [];
    Array.prototype.forEach.call(bars, function (b) {
      b.dispatchEvent(new MouseEvent('mouseover', {bubbles: true, clientX: 5, clientY: 5}));
      var tok = document.querySelector('span.tok.ro-hov'), tip = document.querySelector('.ro-tip');
      pointed.push(b.getAttribute('data-order') + ':' + (tok ? tok.getAttribute('data-order') : '-') +
                   (tip ? '' : '!'));
      b.dispatchEvent(new MouseEvent('mouseout', {bubbles: true}));
    });
    note('pointed', pointed.join(' '));
    var lit = [];
    document.querySelectorAll('span.tok[data-order]').forEach(function (s) {
      s.dispatchEvent(new MouseEvent('mouseenter'));
      lit.push(s.getAttribute('data-order') + '=' + Array.prototype.map.call(svg.querySelectorAll('.ro-bars .hl'),
        function (b) { return b.getAttribute('data-order'); }).join(','));
      s.dispatchEvent(new MouseEvent('mouseleave'));
    });
    note('lit', lit.join(' '));
    // The save link hands out the figure as a file: the text of the blob it is given.
    var made = null, RealBlob = window.Blob;
    window.Blob = function (parts, options) { made = parts.join(''); return new RealBlob(parts, options); };
    var link = document.querySelector('a.ro-save-link');
    link.addEventListener('click', function (e) { e.preventDefault(); });
    link.click();
    if (made === null) { note('saved', 'nothing'); return; }
    var saved = new DOMParser().parseFromString(made, 'image/svg+xml');
    note('saved', saved.documentElement.nodeName + ' ' + link.href.slice(0, 5) + ' ' +
         saved.querySelectorAll('.ro-bars [data-order]').length + ' ' +
         saved.querySelectorAll('.cur,.ro-cursor').length);
    // Each key on each control, from the third fixation, paused: where the replay is then
    // (place from 1) and whether it plays.
    var replay = document.querySelector('section.ro-run').replay, keyed = [];
    var controls = [['play', '.ro-play'], ['back', '.ro-back'], ['fwd', '.ro-fwd'], ['slider', '.ro-slider'],
                    ['speed', '.ro-speed'], ['figure', 'section.ro-run svg.ro-svg']];
    var keys = [['space', ' '], ['enter', 'Enter'], ['right', 'ArrowRight'], ['left', 'ArrowLeft'],
                ['home', 'Home'], ['end', 'End']];
    controls.forEach(function (c) {
      var target = document.querySelector(c[1]);
      keys.forEach(function (k) {
        replay.stop(); replay.go(2, false);
        target.focus();
        target.dispatchEvent(new KeyboardEvent('keydown', {key: k[1], bubbles: true, cancelable: true}));
        target.dispatchEvent(new KeyboardEvent('keyup', {key: k[1], bubbles: true, cancelable: true}));
        keyed.push(c[0] + ':' + k[0] + '=' + (replay.at + 1) + (replay.playing ? 'p' : ''));
        replay.stop();
      });
    });
    note('keys', keyed.join(' '));
  }, 1500);
}, 300); });
</script>)js";
    html.insert(html.rfind("</body>"), script);
    const fs::path copy = page.parent_path() / ("check-" + page.filename().string());
    writeFile(copy.string(), html);
    return copy;
}

// A fixation of a run as the database holds it.
struct Stored {
    std::int64_t order = 0;
    std::int64_t start = 0;  // the least system time of its samples, from the run's first
    std::int64_t duration = 0;
    std::string xpath;
};

// The fixations of a run, with their starts read independently of the exporter's query.
std::vector<Stored> storedRun(const std::string& folder, const std::string& name, std::int64_t run) {
    sqlite::Connection conn(platform::joinPath(folder, name));
    sqlite::Statement st(conn,
                         "SELECT f.fixation_order_number, MIN(g.system_time), f.duration, IFNULL(f.xpath, '') "
                         "FROM fixation AS f JOIN fixation_gaze AS fg ON fg.fixation_id = f.fixation_id "
                         "JOIN gaze AS g ON g.event_time = fg.event_time WHERE f.fixation_run_id = ? "
                         "GROUP BY f.fixation_id ORDER BY f.fixation_order_number");
    st.bind(1, run);
    std::vector<Stored> rows;
    while (st.step()) {
        rows.push_back({sqlite3_column_int64(st.handle(), 0), sqlite3_column_int64(st.handle(), 1),
                        sqlite3_column_int64(st.handle(), 2),
                        reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), 3))});
    }
    if (!rows.empty()) {
        const std::int64_t first = rows.front().start;
        for (Stored& r : rows) r.start -= first;
    }
    return rows;
}

// Checks a run page: one bar per fixation of the run on the file, in start order, at the x of
// its start; → outlines the next fixation's bar and token; Space plays; Home and End; the
// live region's text; pointing at a bar outlines its token and at a token lights its bars.
void checkRunPage(const TempDir& dir, const fs::path& page, const std::vector<Stored>& run, const std::string& file) {
    SCOPED_TRACE(page.string());
    const BrowserRun browser = openInChromium(dir, withReplayChecks(page));
    ASSERT_EQ(browser.code, 0) << "chromium failed";
    ASSERT_FALSE(browser.net_log.empty()) << "chromium wrote no net log";
    EXPECT_EQ(pageRequests(browser.net_log), std::vector<std::string>{});
    const auto seen = notes(browser.dom);
    ASSERT_TRUE(seen.count("keys")) << "the checks did not finish";

    std::int64_t span = 1;
    for (const Stored& s : run) span = std::max(span, s.start + s.duration);
    const std::string step = "//src:unit[@filename=" + xpathLiteral(file) + "]";
    std::vector<const Stored*> on_file;
    for (const Stored& s : run)
        if (s.xpath.compare(0, step.size(), step) == 0) on_file.push_back(&s);
    const auto bars = split(seen.at("bars"), ' ');
    ASSERT_EQ(bars.size(), on_file.size());
    ASSERT_GE(bars.size(), 3u);
    // On the file's time axis the bars follow each other and fill the plot: the first starts at
    // its left end, the last ends at its right end, a break of 18 px between two stretches.
    double before = 0, last_end = 0;
    std::size_t stretches = 1;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const auto at = bars[i].find('@'), plus = bars[i].find('+');
        EXPECT_EQ(bars[i].substr(0, at), std::to_string(on_file[i]->order)) << i;
        const double x = std::stod(bars[i].substr(at + 1, plus - at - 1));
        if (i == 0) EXPECT_NEAR(x, 52, 0.051);
        EXPECT_GE(x, before - 0.051) << "bar " << i;
        before = x;
        last_end = std::max(last_end, x + std::stod(bars[i].substr(plus + 1)));
        if (i > 0 && on_file[i]->order != on_file[i - 1]->order + 1) ++stretches;
    }
    EXPECT_NEAR(last_end, 952, 1.05);
    // A break between stretches, each named by its length in seconds.
    const auto breaks = split(seen.at("breaks"), ' ');
    EXPECT_EQ(breaks.size(), stretches - 1);
    for (const std::string& b : breaks) {
        const auto eq = b.find('=');
        EXPECT_NEAR(std::stod(b.substr(eq + 1)) * 1000, std::stod(b.substr(0, eq)), 0.5) << b;
    }
    // On the whole run's axis, each bar at the x of its start from the run's first fixation.
    const auto whole = split(seen.at("bars-run"), ' ');
    ASSERT_EQ(whole.size(), on_file.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const auto at = whole[i].find('@'), plus = whole[i].find('+');
        const double x = 52 + 900.0 * static_cast<double>(on_file[i]->start) / static_cast<double>(span);
        EXPECT_NEAR(std::stod(whole[i].substr(at + 1, plus - at - 1)), x, 0.051) << "bar " << i;
    }
    EXPECT_EQ(seen.at("axes"), "none inline");
    EXPECT_EQ(seen.at("bars-back"), seen.at("bars"));

    // At the start nothing is current, and the position says how to begin.
    EXPECT_EQ(seen.at("start"), "0 / " + std::to_string(bars.size()) + " \xE2\x80\x94 press Play or \xE2\x86\x92|0");
    // At the last fixation and back at the first, the figure and the controls show, and the
    // current token lies in the code under them.
    EXPECT_EQ(seen.at("end-view"), "true,true,true");
    EXPECT_EQ(seen.at("home-view"), "true,true,true");

    // → steps through the fixations in order: the current bar, and the token whose fixation
    // orders include it (or none, for a fixation on a blank).
    const auto steps = split(seen.at("right"), ' ');
    ASSERT_EQ(steps.size(), std::min<std::size_t>(6, bars.size()));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string order = std::to_string(on_file[i]->order);
        const auto colon = steps[i].find(':');
        EXPECT_EQ(steps[i].substr(0, colon), order);
        const std::string token = steps[i].substr(colon + 1);
        if (token != "-") {
            const auto orders = split(token, ',');
            EXPECT_NE(std::find(orders.begin(), orders.end(), order), orders.end()) << steps[i];
        }
    }
    const std::size_t last = steps.size() - 1;
    EXPECT_TRUE(std::regex_match(seen.at("live"),
                                 std::regex("Fixation " + std::to_string(last + 1) + " of " +
                                            std::to_string(bars.size()) + " on this file \\(run order " +
                                            std::to_string(on_file[last]->order) + "\\): line [0-9a-z]+, token .+, " +
                                            std::to_string(on_file[last]->duration) + " ms")))
        << seen.at("live");
    EXPECT_GE(std::stoi(seen.at("circles")), 1);
    EXPECT_LE(std::stoi(seen.at("circles")), 5);
    EXPECT_EQ(seen.at("left").substr(0, seen.at("left").find(':')), std::to_string(on_file[last - 1]->order));
    EXPECT_EQ(seen.at("end").substr(0, seen.at("end").find(':')), std::to_string(on_file.back()->order));
    EXPECT_EQ(seen.at("home").substr(0, seen.at("home").find(':')), std::to_string(on_file.front()->order));
    EXPECT_EQ(seen.at("home-live").rfind("Fixation 1 of " + std::to_string(bars.size()) + " on this file", 0), 0u);

    // Space plays: the outline moves by itself, the live region stays quiet until the pause.
    EXPECT_EQ(seen.at("playing"), "Pause");
    const std::string played = seen.at("played");
    const int place = std::stoi(played.substr(played.find(" at ") + 4));
    EXPECT_GT(place, 1) << played;
    EXPECT_EQ(played.substr(0, played.find(':')), std::to_string(on_file[static_cast<std::size_t>(place - 1)]->order));
    EXPECT_EQ(seen.at("played-live"), seen.at("home-live"));
    EXPECT_EQ(seen.at("paused-live").rfind("Fixation " + std::to_string(place) + " of ", 0), 0u) << seen.at("paused-live");

    // Pointing at a bar: its tip, and its token outlined when it has a token on the page.
    std::size_t outlined = 0;
    for (const std::string& p : split(seen.at("pointed"), ' ')) {
        EXPECT_EQ(p.find('!'), std::string::npos) << "no tip for " << p;
        const auto colon = p.find(':');
        const std::string tokens = p.substr(colon + 1);
        if (tokens == "-") continue;
        ++outlined;
        const auto orders = split(tokens, ',');
        EXPECT_NE(std::find(orders.begin(), orders.end(), p.substr(0, colon)), orders.end()) << p;
    }
    EXPECT_GT(outlined, 0u);
    // The saved file is the figure, every bar, without the replay's marks.
    EXPECT_EQ(seen.at("saved"), "svg blob: " + std::to_string(bars.size()) + " 0");
    // Pointing at a token lights exactly the bars of its fixations.
    for (const std::string& l : split(seen.at("lit"), ' ')) {
        const auto eq = l.find('=');
        EXPECT_EQ(l.substr(0, eq), l.substr(eq + 1)) << l;
    }

    // The keys, control by control, from the third fixation: Space and Enter do what a button
    // says and play on the slider and the figure; the arrows step, Home and End go to the ends;
    // the speed choice keeps its keys for itself.
    const std::string n = std::to_string(bars.size());
    const std::map<std::string, std::string> action = {
        {"play", "3p"}, {"back", "2"}, {"fwd", "4"}, {"first", "1"}, {"last", n}, {"none", "3"}};
    const std::vector<std::string> keys = {"space", "enter", "right", "left", "home", "end"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        //           Space    Enter    →      ←       Home     End
        {"play", {"play", "play", "fwd", "back", "first", "last"}},
        {"back", {"back", "back", "fwd", "back", "first", "last"}},
        {"fwd", {"fwd", "fwd", "fwd", "back", "first", "last"}},
        {"slider", {"play", "play", "fwd", "back", "first", "last"}},
        {"speed", {"none", "none", "none", "none", "none", "none"}},
        {"figure", {"play", "play", "fwd", "back", "first", "last"}},
    };
    std::string expected;
    for (const auto& [control, actions] : table)
        for (std::size_t k = 0; k < keys.size(); ++k)
            expected += (expected.empty() ? "" : " ") + control + ":" + keys[k] + "=" + action.at(actions[k]);
    EXPECT_EQ(seen.at("keys"), expected);
}

// Checks a study page: one figure per run on the file, each with one bar per fixation.
void checkStudyPage(const TempDir& dir, const fs::path& page, const std::vector<std::size_t>& bars_per_run) {
    SCOPED_TRACE(page.string());
    const BrowserRun browser = openInChromium(dir, page);
    ASSERT_EQ(browser.code, 0) << "chromium failed";
    EXPECT_EQ(pageRequests(browser.net_log), std::vector<std::string>{});
    const std::string& dom = browser.dom;
    std::vector<std::size_t> counted;
    std::size_t at = dom.find("<section class=\"ro ro-study\"");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = dom.find("</section>", at);
    while ((at = dom.find("<figure class=\"ro-fig\">", at)) < end) {
        const std::size_t close = dom.find("</figure>", at);
        const std::string figure = dom.substr(at, close - at);
        std::size_t bars = 0;
        for (std::size_t b = figure.find("<path data-order="); b != std::string::npos;
             b = figure.find("<path data-order=", b + 1))
            ++bars;
        counted.push_back(bars);
        EXPECT_NE(figure.find("participant"), std::string::npos);
        at = close;
    }
    EXPECT_EQ(counted, bars_per_run);
}

class ReadingOrderInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kChromium)) GTEST_SKIP() << "no Chromium at " << kChromium << " (scripts/install-deps installs it)";
    }
    TempDir dir;
};

// A generated study over the hand-made archive: two runs that read Main.java back and forth,
// with stretches on Help.java and off the code, each fixation with samples at 60 Hz. Run 500's
// fixations name their first sample; run 100's do not, and are timed from their samples.
TEST_F(ReadingOrderInBrowser, GeneratedStudy) {
    HeatStudy study(dir);
    {
        VelmorDB db;
        db.create(study.db_folder, study.db_name);
        beginWrite(db);
        auto& conn = connectionOf(db);
        conn.exec("DELETE FROM fixation; INSERT INTO fixation_run (fixation_run_id, session_id, filter) VALUES "
                  "(500, 2, 'IVT,50,80')");
        sqlite::Statement fix(conn,
                              "INSERT INTO fixation (fixation_id, fixation_run_id, fixation_order_number, duration, "
                              "source_file_line, source_file_col, token, syntactic_category, xpath, "
                              "fixation_start_event_time) VALUES (?, ?, ?, ?, ?, ?, ?, 'unit->name', ?, ?)");
        sqlite::Statement gaze(conn, "INSERT INTO gaze (event_time, session_id, system_time) VALUES (?, ?, ?)");
        sqlite::Statement link(conn, "INSERT INTO fixation_gaze (fixation_id, event_time) VALUES (?, ?)");
        struct Place {
            std::int64_t line, column;
            const char* token;
            std::string xpath;
        };
        const Place places[] = {
            {1, 6, "total", kHeatMainStep + "/src:name"},   {1, 14, "count", kHeatMainStep + "/src:name"},
            {2, 7, "<", kHeatMainStep + "/src:operator"},  {2, 11, "&&", kHeatMainStep + "/src:operator"},
            {2, 18, "\"x\"", kHeatMainStep + "/src:literal"}, {1, 4, "WHITESPACE", kHeatMainStep},
            {9, 1, "WHITESPACE", kHeatMainStep},           {1, 8, "Help", kHeatHelpStep + "/src:name"},
        };
        std::mt19937 rng(7);
        std::int64_t event = 0, id = 0;
        for (const std::int64_t run : {100, 500}) {
            std::int64_t time = 1700000000000 + run;
            for (std::int64_t order = 1; order <= 40; ++order) {
                const Place& p = places[rng() % (order % 9 == 0 ? 8 : 7)];
                const std::int64_t duration = 80 + static_cast<std::int64_t>(rng() % 300);
                const std::string fid = "g" + std::to_string(++id);
                fix.bind(1, fid);
                fix.bind(2, run);
                fix.bind(3, order);
                fix.bind(4, duration);
                fix.bind(5, p.line);
                fix.bind(6, p.column);
                fix.bind(7, p.token);
                fix.bind(8, p.xpath);
                if (run == 500)
                    fix.bind(9, event + 1);
                else
                    fix.bindNull(9);
                fix.run();
                // Samples every 16 ms over the fixation; run 100's written latest first.
                const std::int64_t last = duration / 16 * 16;
                for (std::int64_t t = 0; t <= last; t += 16) {
                    gaze.bind(1, ++event);
                    gaze.bind(2, run == 100 ? 1 : 2);
                    gaze.bind(3, time + (run == 100 ? last - t : t));
                    gaze.run();
                    link.bind(1, fid);
                    link.bind(2, event);
                    link.run();
                }
                time += duration / 16 * 16 + 30 + static_cast<std::int64_t>(rng() % 40);
            }
        }
        db.close();
    }
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    commands::exportReadingHeatMaps(study.db_folder, study.db_name, study.archive, out.string(), VELMOR_PAGE_SCRIPT,
                                    {100, 500}, {});
    std::vector<std::size_t> per_run;
    for (const std::int64_t run : {100, 500}) {
        const auto stored = storedRun(study.db_folder, study.db_name, run);
        checkRunPage(dir, onlyPage(out / std::to_string(run), "Main-"), stored, kHeatMain);
        per_run.push_back(static_cast<std::size_t>(std::count_if(stored.begin(), stored.end(), [](const Stored& s) {
            return s.xpath.rfind(kHeatMainStep, 0) == 0;
        })));
    }
    checkStudyPage(dir, onlyPage(out / "study", "Main-"), per_run);
}

// The sample study: its session read with two filters, over the archive its tokens were
// identified with.
TEST_F(ReadingOrderInBrowser, SampleStudy) {
    const std::string archive = kSrcmlData + "/archive-small.xml";
    if (!fs::exists(archive)) GTEST_SKIP() << archive << " is absent";
    buildSampleStudy(dir, archive);
    if (HasFatalFailure()) return;
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    const auto result =
        commands::exportReadingHeatMaps(dir.folder(), "study.db3", archive, out.string(), VELMOR_PAGE_SCRIPT, {}, {});
    ASSERT_EQ(result.runs, 2u);

    const std::string file = "gson/gson/src/main/java/com/google/gson/JsonPrimitive.java";
    const std::string step = "//src:unit[@filename=" + xpathLiteral(file) + "]";
    std::vector<std::size_t> per_run;
    for (const auto& entry : fs::directory_iterator(out)) {
        if (!entry.is_directory() || entry.path().filename() == "study") continue;
        const std::int64_t run = std::stoll(entry.path().filename().string());
        const auto stored = storedRun(dir.folder(), "study.db3", run);
        checkRunPage(dir, onlyPage(entry.path(), "JsonPrimitive-"), stored, file);
        per_run.push_back(static_cast<std::size_t>(std::count_if(
            stored.begin(), stored.end(), [&](const Stored& s) { return s.xpath.compare(0, step.size(), step) == 0; })));
    }
    ASSERT_EQ(per_run.size(), 2u);
    // The study page lists the runs in run id order, as the directory listing may not.
    std::vector<std::int64_t> ids;
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.is_directory() && entry.path().filename() != "study") ids.push_back(std::stoll(entry.path().filename().string()));
    std::vector<std::size_t> in_order;
    std::vector<std::int64_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    for (const std::int64_t id : sorted)
        in_order.push_back(per_run[static_cast<std::size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin())]);
    checkStudyPage(dir, onlyPage(out / "study", "JsonPrimitive-"), in_order);
}

}  // namespace
