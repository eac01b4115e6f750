// What the benchmarks share: a scratch folder, the shared data unpacked, standard output kept
// quiet, the median and least of repeated timings, and the identifiers of a unit's text.
#pragma once

#include "export/exporter.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace velmor::bench {

// A scratch folder named after the benchmark and the process, removed with everything in it.
struct Scratch {
    std::filesystem::path dir;
    explicit Scratch(const std::string& benchmark)
        : dir(std::filesystem::temp_directory_path() / ("velmor-bench-" + benchmark + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string file(const std::string& name) const { return (dir / name).string(); }
    // The folder with its final "/", as the commands take it.
    std::string folder() const { return dir.string() + "/"; }
};

// Unpacks the gzip file `from` into `to`.
inline void gunzip(const std::string& from, const std::string& to) {
    gzFile in = gzopen(from.c_str(), "rb");
    if (!in) throw std::runtime_error("cannot open " + from);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> buf(1 << 20);
    int n = 0;
    while ((n = gzread(in, buf.data(), static_cast<unsigned>(buf.size()))) > 0) out.write(buf.data(), n);
    gzclose(in);
    if (n < 0 || !out) throw std::runtime_error("cannot unpack " + from);
}

// Discards what the commands write on standard output while it lives.
class QuietStdout {
    struct Null : std::streambuf {
        int overflow(int c) override { return c; }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    } null_;
    std::streambuf* old_;

public:
    QuietStdout() : old_(std::cout.rdbuf(&null_)) {}
    ~QuietStdout() { std::cout.rdbuf(old_); }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
};

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A unit file name's page stem, as the export names pages: its last path component up to the
// first ".".
inline std::string stemOf(const std::string& filename) {
    const auto slash = filename.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? filename : filename.substr(slash + 1);
    return base.substr(0, base.find('.'));
}

inline double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Every identifier occurrence of a unit's text lines with its line and column (from 1, the
// column in code points).
inline std::vector<exporter::TokenLocation> identifiersOf(const std::vector<std::string>& lines) {
    std::vector<exporter::TokenLocation> found;
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        std::int64_t column = 0;  // code points before i
        for (std::size_t i = 0; i < line.size();) {
            const auto c = static_cast<unsigned char>(line[i]);
            if ((std::isalpha(c) || c == '_') && (i == 0 || !word(line[i - 1]))) {
                std::size_t end = i;
                while (end < line.size() && word(line[end])) ++end;
                found.push_back({static_cast<std::int64_t>(l + 1), column + 1, line.substr(i, end - i)});
                column += static_cast<std::int64_t>(end - i);
                i = end;
                continue;
            }
            if ((c & 0xC0) != 0x80) ++column;
            ++i;
        }
    }
    return found;
}

}  // namespace velmor::bench
