// Convert Recording and the import of its two files, against the import of the same two files
// alone, at 100,000 and 1,000,000 samples.
//
// The recording is an SMI text export at 250 Hz, both eyes, of a reader moving over a Java file
// shown as an image (tabs, blank lines between blocks, gazes past the lines' ends), with blinks,
// and a question image between two readings of the code. Baseline: the import (backup copy,
// both files, one transaction each) of the session files the converter writes, made beforehand.
// Measured: the conversion (archive parsed, layout read, recording streamed, both files written
// and synced) followed by the same import. Each measurement runs in a forked child (bench_child.h);
// baseline and measured alternate, and the fastest run of each counts. The conversion alone is
// measured too, for its peak memory, which must not grow with the recording's length. Floor: the
// work the conversion must do whatever its code, writing the two files' bytes whole (NewFile,
// synced) and importing them.
#include "bench_child.h"
#include "commands/commands.h"
#include "new_file.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using velmor::bench::Fastest;
using velmor::bench::inChild;

namespace {

constexpr double kLeft = 40, kTop = 80, kLineHeight = 24, kCharWidth = 11;

// A Java file of 60 lines: blocks of code indented by tabs, a blank line after each block.
std::vector<std::string> javaLines() {
    std::vector<std::string> lines = {"package bench;\n", "\n", "public class Reader {\n"};
    for (int block = 0; lines.size() < 58; ++block) {
        lines.push_back("\tint count" + std::to_string(block) + "(int[] values) {\n");
        lines.push_back("\t\tint total = 0;\n");
        lines.push_back("\t\tfor (int v : values) {\n");
        lines.push_back("\t\t\tif (v > " + std::to_string(block) + ")\ttotal += v;\n");
        lines.push_back("\t\t}\n");
        lines.push_back("\t\treturn total;\n");
        lines.push_back("\t}\n");
        lines.push_back("\n");
    }
    lines.push_back("}\n");
    return lines;
}

std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

void writeInputs(const std::string& folder) {
    std::ofstream archive(folder + "code.xml");
    archive << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<unit xmlns=\"http://www.srcML.org/srcML/src\" xmlns:pos=\"http://www.srcML.org/srcML/position\" "
               "revision=\"1.0.0\" pos:tabs=\"1\">\n<unit revision=\"1.0.0\" language=\"Java\" filename=\"src/Reader.java\">";
    for (const std::string& line : javaLines()) archive << escape(line);
    archive << "</unit>\n</unit>\n";
    std::ofstream layout(folder + "layout.csv");
    layout << "stimulus,file,left_x,top_y,line_height,char_width,first_line,tab_width\n"
           << "reader.png,src/Reader.java," << kLeft << "," << kTop << "," << kLineHeight << "," << kCharWidth << ",1,4\n";
}

// The SMI export of `samples` samples.
void writeRecording(const std::string& path, std::int64_t samples) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
    std::fprintf(out,
                 "## [iView]\n## Date:\t08.03.2023 09:25:20\n## Sample Rate:\t250\n## Subject:\tP01\n"
                 "## Calibration Area:\t1920\t1080\n## System ID:\tIRX0470703-1007\n##\n"
                 "Time\tType\tTrial\tL POR X [px]\tL POR Y [px]\tR POR X [px]\tR POR Y [px]\tL Mapped Diameter [mm]\t"
                 "R Mapped Diameter [mm]\tL Validity\tR Validity\tL EPOS X\tL EPOS Y\tL EPOS Z\tR EPOS X\tR EPOS Y\tR EPOS Z\n");
    std::mt19937_64 rng(42);
    std::normal_distribution<double> jitter(0, 4);
    std::uniform_real_distribution<double> unit(0, 1);
    const std::int64_t question_from = samples * 45 / 100, question_to = samples * 55 / 100;
    double cx = 200, cy = 300;
    int left_in_fixation = 0, blink = 0;
    std::int64_t time = 1520448000;
    for (std::int64_t i = 0; i < samples; ++i, time += 4000) {
        if (i == 0 || i == question_to) std::fprintf(out, "%lld\tMSG\t1\t# Message: reader.png\n", static_cast<long long>(time - 500));
        if (i == question_from) std::fprintf(out, "%lld\tMSG\t1\t# Message: question.png\n", static_cast<long long>(time - 500));
        if (left_in_fixation == 0) {
            // The next fixation: on a line of the file, sometimes past its end.
            cy = kTop + kLineHeight * (std::floor(unit(rng) * 60) + 0.5);
            cx = kLeft + kCharWidth * unit(rng) * 45;
            left_in_fixation = 40 + static_cast<int>(unit(rng) * 60);
            if (unit(rng) < 0.05) blink = 10 + static_cast<int>(unit(rng) * 20);
        }
        --left_in_fixation;
        if (blink > 0) {
            --blink;
            std::fprintf(out, "%lld\tSMP\t1\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0\t0\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\n",
                         static_cast<long long>(time));
            continue;
        }
        const double x = cx + jitter(rng), y = cy + jitter(rng);
        std::fprintf(out, "%lld\tSMP\t1\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t1\t1\t-31.50\t12.25\t%.2f\t30.50\t12.50\t%.2f\n",
                     static_cast<long long>(time), x - 2, y, x + 2, y, 3.1 + jitter(rng) / 100, 3.2 + jitter(rng) / 100,
                     600 + jitter(rng), 601 + jitter(rng));
    }
    std::fclose(out);
}

velmor::convert::ConvertOptions options(const std::string& folder, const std::string& out) {
    velmor::convert::ConvertOptions o;
    o.recording = folder + "recording.txt";
    o.layout = folder + "layout.csv";
    o.out_dir = out;
    o.session = 1;
    return o;
}

// The bytes of `from` written whole to `to`, as the converter writes its files.
void copyWhole(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    velmor::NewFile out(to);
    std::string block(1 << 20, '\0');
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        out.write(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
    out.sync();
    out.publishAsNew(to);
}

void importBoth(const std::string& db_folder, const std::string& core, const std::string& plugin) {
    velmor::commands::loadDatabase(db_folder, "study.db3");
    for (const auto& r : velmor::commands::importXmlFiles(db_folder, "study.db3", {core, plugin}, velmor::Progress{}))
        if (r.status != velmor::commands::FileImportResult::Status::Imported) throw std::runtime_error(r.message);
}

}  // namespace

int main(int argc, char** argv) {
    const auto sizes = velmor::bench::sizesFrom(argc, argv, {100000, 1000000});
    const fs::path scratch = fs::temp_directory_path() / ("velmor-bench-convert-" + std::to_string(::getpid()));
    std::printf("Convert Recording + import, against the import of the same two session files (SMI, 250 Hz)\n");
    std::printf("%10s  %10s %10s  %10s %10s  %10s %10s  %7s %7s  %7s %7s  %10s\n", "samples", "import s", "cpu s",
                "conv+imp s", "cpu s", "floor s", "cpu s", "wall x", "cpu x", "floor x", "cpu x", "convert MB");
    for (const std::int64_t n : sizes) {
        fs::remove_all(scratch);
        fs::create_directories(scratch / "ready");
        const std::string folder = scratch.string() + "/";
        writeInputs(folder);
        writeRecording(folder + "recording.txt", n);
        velmor::commands::convertRecording(options(folder, folder + "ready"), folder + "code.xml", velmor::Progress{});
        const std::string core = folder + "ready/1_core.xml", plugin = folder + "ready/1_plugin.xml";

        Fastest baseline, measured, converted, bound;
        for (int round = 0; round < 3; ++round) {
            const std::string db = folder + "db" + std::to_string(round) + "/";
            const std::string out = folder + "out" + std::to_string(round) + "/";
            fs::create_directories(db + "a");
            fs::create_directories(db + "b");
            fs::create_directories(out + "a");
            fs::create_directories(out + "b");
            fs::create_directories(out + "c");
            fs::create_directories(db + "c");
            baseline.add(inChild([] {}, [&] { importBoth(db + "a/", core, plugin); }));
            measured.add(inChild([] {}, [&] {
                const auto result =
                    velmor::commands::convertRecording(options(folder, out + "a"), folder + "code.xml", velmor::Progress{});
                importBoth(db + "b/", result.core_file, result.plugin_file);
            }));
            bound.add(inChild([] {}, [&] {
                copyWhole(core, out + "c/1_core.xml");
                copyWhole(plugin, out + "c/1_plugin.xml");
                importBoth(db + "c/", out + "c/1_core.xml", out + "c/1_plugin.xml");
            }));
            converted.add(inChild([] {}, [&] {
                velmor::commands::convertRecording(options(folder, out + "b"), folder + "code.xml", velmor::Progress{});
            }));
            fs::remove_all(db);
            fs::remove_all(out);
        }
        std::printf("%10lld  %10.3f %10.3f  %10.3f %10.3f  %10.3f %10.3f  %7.2f %7.2f  %7.2f %7.2f  %10.1f\n",
                    static_cast<long long>(n), baseline.seconds, baseline.cpuSeconds, measured.seconds,
                    measured.cpuSeconds, bound.seconds, bound.cpuSeconds, measured.seconds / baseline.seconds,
                    measured.cpuSeconds / baseline.cpuSeconds, bound.seconds / baseline.seconds,
                    bound.cpuSeconds / baseline.cpuSeconds, static_cast<double>(converted.maxRssKb) / 1024.0);
    }
    fs::remove_all(scratch);
    std::printf("target: conv+imp at most 1.5 x the import, wall and processor; convert's memory the same at both sizes.\n"
                "floor: the two files' bytes written whole (synced) and imported, the least any conversion can cost.\n");
    return 0;
}
