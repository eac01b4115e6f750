/*
 * Writes synthetic eye-tracking sessions as XML, one response element per sample. A seeded eye
 * model yields one gaze sample at a time; the core writer turns it into tracker readings, the
 * plug-in writer into a file, line and column. Both compute event ids with the same formula, so
 * files made with equal response counts and first events carry matching ids. The gaze paths differ
 * even for one seed, because the core writer also draws its measurement noise from the eye's
 * generator. Output goes through a buffered writer whose close() must come last, as it returns the
 * size and reports late write errors.
 */
#include "session_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace velmor::bench {

namespace {

constexpr double kScreenW = 1920.0;
constexpr double kScreenH = 1080.0;
// 1,000,000 / 300 cut to a whole number, so 300 samples span 999,900 microseconds.
constexpr std::int64_t kPeriodUs = 3333;  // 300 Hz; event ids are microsecond stamps

// Closes the file when an exception unwinds the writer. The result of fclose is dropped here,
// which is why close() takes the pointer back and checks it.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// Buffered writer that counts bytes.
class Out {
public:
    explicit Out(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
        if (!file_) throw std::runtime_error("cannot write " + path);
        // setvbuf has to come before the first output on the stream. The buffer is 1 MiB.
        std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 20);
    }
    // The arguments pass through C varargs, so each must have exactly the type its format names;
    // that is why callers cast 64-bit integers to long long for %lld.
    template <typename... Args>
    void print(const char* format, Args... args) {
        const int n = std::fprintf(file_.get(), format, args...);
        if (n < 0) throw std::runtime_error("write failed");
        bytes_ += static_cast<std::uint64_t>(n);
    }
    // Up to a buffer of output may still be unwritten, so a full disk can show up only in this
    // fclose. The pointer is released first, which keeps the destructor from closing twice;
    // print() must not be called afterwards.
    std::uint64_t close() {
        if (std::fclose(file_.release()) != 0) throw std::runtime_error("write failed");
        return bytes_;
    }

private:
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::uint64_t bytes_ = 0;
};

// One gaze sample of the synthetic eye movement.
struct Gaze {
    // When false, x and y are just zeros and must not be read as a position.
    bool valid;
    double x, y;
};

// Fixations of 100-400 ms with about 8 px of jitter, saccades of 10-20 samples between them,
// and now and then a blink of 5-30 invalid samples.
class EyeMovement {
public:
    // Only the first centre is set and fixationLeft_ stays 0, so the first next() call already
    // moves away from it, with a saccade or a blink before one.
    explicit EyeMovement(std::uint64_t seed) : rng_(seed) { startFixation(); }

    Gaze next() {
        if (blinkLeft_ > 0) {
            --blinkLeft_;
            return {false, 0, 0};
        }
        if (saccadeLeft_ > 0) {
            // Counts down to a fraction that starts at 0 and stops short of 1: with a length of 10
            // it runs 0, 0.1, up to 0.9. The target itself is first reached by the fixation that
            // follows.
            const double t = 1.0 - static_cast<double>(saccadeLeft_) / static_cast<double>(saccadeLength_);
            --saccadeLeft_;
            if (saccadeLeft_ == 0) fixationLeft_ = uniformInt(30, 120);
            return {true, fromX_ + (cx_ - fromX_) * t, fromY_ + (cy_ - fromY_) * t};
        }
        // The fixation is used up. One time in twenty a blink is set as well, and it plays before
        // the saccade because next() tests it first.
        if (fixationLeft_ == 0) {
            if (uniform(0, 1) < 0.05) blinkLeft_ = uniformInt(5, 30);
            // The old centre must be saved before startFixation() overwrites it, or the saccade
            // would have no start point.
            fromX_ = cx_;
            fromY_ = cy_;
            startFixation();
            saccadeLength_ = saccadeLeft_ = uniformInt(10, 20);
            // Recurses one level only, since saccadeLeft_ is now at least 10 and the inner call
            // returns from the blink or saccade branch.
            return next();
        }
        --fixationLeft_;
        // The braces fix the order of the draws, x before y. Centres lie at least 40 px, five
        // standard deviations, from the edge, so clamping seldom acts.
        return {true, std::clamp(cx_ + jitter_(rng_), 0.0, kScreenW), std::clamp(cy_ + jitter_(rng_), 0.0, kScreenH)};
    }

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int uniformInt(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    double noise(double sd) { return std::normal_distribution<double>(0.0, sd)(rng_); }

private:
    void startFixation() {
        cx_ = uniform(40, kScreenW - 40);
        cy_ = uniform(60, kScreenH - 60);
    }

    std::mt19937_64 rng_;
    std::normal_distribution<double> jitter_{0.0, 8.0};
    double cx_ = 0, cy_ = 0, fromX_ = 0, fromY_ = 0;
    int fixationLeft_ = 0, saccadeLeft_ = 0, saccadeLength_ = 1, blinkLeft_ = 0;
};

// The file open in the editor: one of `files` names of a shared pool, kept for 600 to 6000
// samples (2 to 20 seconds at 300 Hz) before the programmer switches to another.
class FileInView {
public:
    // Has its own generator, so choosing files does not shift the eye's random sequence. The
    // multiplication may wrap, which is well defined for unsigned values.
    FileInView(std::uint64_t seed, int files) : rng_(seed * 7919 + 17) {
        static const char* kPool[] = {"Parser.java",  "Lexer.java",       "Token.java",      "TokenKind.java",
                                      "Scanner.java", "SyntaxTree.java",  "Node.java",       "Visitor.java",
                                      "Printer.java", "ErrorReport.java", "SourceFile.java", "Main.java"};
        std::vector<const char*> pool(std::begin(kPool), std::end(kPool));
        std::shuffle(pool.begin(), pool.end(), rng_);
        // Clamps to 1 to 12 names: 0 gives 1 and 50 gives 12. The list is thus not empty, which
        // next() relies on when it computes size() - 1. Cutting after the shuffle lets the seed
        // decide which names remain.
        pool.resize(static_cast<std::size_t>(std::clamp(files, 1, static_cast<int>(pool.size()))));
        files_ = std::move(pool);
    }
    const char* next() {
        if (left_ == 0) {
            // The same name can be drawn twice in a row, so one file may stay in view longer than
            // a single stay.
            current_ = files_[std::uniform_int_distribution<std::size_t>(0, files_.size() - 1)(rng_)];
            left_ = std::uniform_int_distribution<int>(600, 6000)(rng_);
        }
        --left_;
        return current_;
    }

private:
    std::mt19937_64 rng_;
    std::vector<const char*> files_;
    const char* current_ = nullptr;
    int left_ = 0;
};

}  // namespace

// Writes the header, a calibration block and one response per sample, and returns the bytes
// written. Of the layout only first_event is used. With no responses the document is still
// complete, and an existing file at the path is overwritten.
std::uint64_t writeCoreSession(const std::string& path, std::int64_t responses, std::uint64_t seed,
                               const SessionLayout& layout) {
    Out out(path);
    EyeMovement eye(seed);
    out.print("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // Both ids derive from the seed: 1234 gives session 1235 and participant P234.
    out.print("<velmor_core session_id=\"%lld\" participant_id=\"P%03d\" session_date_time=\"1700000000\" "
              "task_name=\"Find the bug in Parser.java\">\n",
              static_cast<long long>(seed % 100000 + 1), static_cast<int>(seed % 1000));
    out.print("  <environment screen_width=\"1920\" screen_height=\"1080\" tracker_type=\"Tobii TX300\" "
              "tracker_serial_number=\"TX300-010203\" screen_recording_start=\"1700000001\"/>\n");
    out.print("  <calibration timestamp=\"%lld\">\n", static_cast<long long>(1700000000 + seed % 1000));
    for (int p = 0; p < 9; ++p) {
        // Lays the nine points out row by row at 0.1, 0.5 and 0.9 of the screen; p = 5 gives x 0.9
        // and y 0.5.
        const double px = 0.1 + 0.4 * (p % 3), py = 0.1 + 0.4 * (p / 3);
        out.print("    <calibration_point x=\"%.1f\" y=\"%.1f\">\n", px, py);
        for (int s = 0; s < 5; ++s) {
            // These draws advance the eye's generator, so changing the number of points or samples
            // changes the gaze that follows.
            out.print("      <sample left_x=\"%.5f\" left_y=\"%.5f\" left_validity=\"1\" right_x=\"%.5f\" "
                      "right_y=\"%.5f\" right_validity=\"1\"/>\n",
                      px + eye.noise(0.01), py + eye.noise(0.01), px + eye.noise(0.01), py + eye.noise(0.01));
        }
        out.print("    </calibration_point>\n");
    }
    out.print("  </calibration>\n");
    for (std::int64_t i = 0; i < responses; ++i) {
        const std::int64_t event = layout.first_event + i * kPeriodUs;
        // The tracker stamp stays in microseconds, while the core time is cut to milliseconds.
        const long long trackerTime = static_cast<long long>(event + 250);
        const long long coreTime = static_cast<long long>(event / 1000 + 2);
        const Gaze g = eye.next();
        if (!g.valid) {
            out.print("  <response event_id=\"%lld\" tracker_time=\"%lld\" core_time=\"%lld\" x=\"NaN\" y=\"NaN\" "
                      "left_x=\"NaN\" left_y=\"NaN\" left_pupil_diameter=\"-1\" left_validation=\"0\" "
                      "right_x=\"NaN\" right_y=\"NaN\" right_pupil_diameter=\"-1\" right_validation=\"0\" "
                      "user_left_x=\"NaN\" user_left_y=\"NaN\" user_left_z=\"NaN\" user_right_x=\"NaN\" "
                      "user_right_y=\"NaN\" user_right_z=\"NaN\"/>\n",
                      static_cast<long long>(event), trackerTime, coreTime);
            continue;
        }
        // Each eye scatters separately around the gaze point by 3 px. The combined x and y are
        // written in pixels, the single eyes as fractions of the screen: 960 px across becomes
        // 0.5.
        const double lx = g.x + eye.noise(3), ly = g.y + eye.noise(3);
        const double rx = g.x + eye.noise(3), ry = g.y + eye.noise(3);
        out.print("  <response event_id=\"%lld\" tracker_time=\"%lld\" core_time=\"%lld\" x=\"%.1f\" y=\"%.1f\" "
                  "left_x=\"%.6f\" left_y=\"%.6f\" left_pupil_diameter=\"%.4f\" left_validation=\"1\" "
                  "right_x=\"%.6f\" right_y=\"%.6f\" right_pupil_diameter=\"%.4f\" right_validation=\"1\" "
                  "user_left_x=\"%.3f\" user_left_y=\"%.3f\" user_left_z=\"%.3f\" user_right_x=\"%.3f\" "
                  "user_right_y=\"%.3f\" user_right_z=\"%.3f\"/>\n",
                  static_cast<long long>(event), trackerTime, coreTime, g.x, g.y, lx / kScreenW, ly / kScreenH,
                  3.2 + eye.noise(0.05), rx / kScreenW, ry / kScreenH, 3.3 + eye.noise(0.05), -31.5 + eye.noise(0.5),
                  12.0 + eye.noise(0.5), 620.0 + eye.noise(2), 31.5 + eye.noise(0.5), 12.0 + eye.noise(0.5),
                  621.0 + eye.noise(2));
    }
    out.print("</velmor_core>\n");
    return out.close();
}

// Writes one response per sample, like the core writer, but places the gaze in a source file or on
// the Package Explorer. source_files above 0 selects changing files instead of screen bands.
std::uint64_t writePluginSession(const std::string& path, std::int64_t responses, std::uint64_t seed,
                                 const SessionLayout& layout) {
    Out out(path);
    EyeMovement eye(seed);
    out.print("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<velmor_plugin>\n");
    out.print("  <environment plugin_type=\"eclipse\"/>\n");
    // The screen height splits into bands of 360 px. A y of exactly 1080 gives index 3, which the
    // remainder brings back to the first name.
    static const char* kFiles[] = {"Parser.java", "Lexer.java", "Token.java"};
    // Built even when source_files is 0, but advanced only when it is above 0 and the row is not a
    // Package Explorer row.
    FileInView inView(seed, layout.source_files);
    for (std::int64_t i = 0; i < responses; ++i) {
        const std::int64_t event = layout.first_event + i * kPeriodUs;
        const Gaze g = eye.next();
        if (layout.explorer_view && (!g.valid || g.x < 300)) {
            // Off the editor: a window target without a source position or editor metrics.
            out.print("  <response event_id=\"%lld\" plugin_time=\"%lld\" gaze_target=\"Package Explorer\" "
                      "gaze_target_type=\"view\" source_file_path=\"\" source_file_line=\"-1\" "
                      "source_file_col=\"-1\" editor_line_height=\"\" editor_font_height=\"\" "
                      "editor_line_base_x=\"\" editor_line_base_y=\"\"/>\n",
                      static_cast<long long>(event), static_cast<long long>(event / 1000 + 5));
            continue;
        }
        // One file per horizontal band of the screen, so a target changes only with a large jump;
        // or the file the programmer has open at this moment.
        const char* file = layout.source_files > 0 ? inView.next() : kFiles[static_cast<std::size_t>(g.y / 360.0) % 3];
        // A lost gaze, or one left of the text, still names the file but no position in it.
        const bool onText = g.valid && g.x >= 300;
        const int line = onText ? static_cast<int>(g.y / 18.0) + 1 : -1;
        const int col = onText ? static_cast<int>((g.x - 300) / 8.0) + 1 : -1;
        out.print("  <response event_id=\"%lld\" plugin_time=\"%lld\" gaze_target=\"%s\" gaze_target_type=\"java\" "
                  "source_file_path=\"/home/study/project/src/%s\" source_file_line=\"%d\" source_file_col=\"%d\" "
                  "editor_line_height=\"18.0\" editor_font_height=\"13.0\" editor_line_base_x=\"300.0\" "
                  "editor_line_base_y=\"%.1f\"/>\n",
                  static_cast<long long>(event), static_cast<long long>(event / 1000 + 5), file, file, line, col,
                  (line - 1) * 18.0);
    }
    out.print("</velmor_plugin>\n");
    return out.close();
}

}  // namespace velmor::bench
