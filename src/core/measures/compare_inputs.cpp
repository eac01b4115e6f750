/*
 * Loads a user's CSV table into memory, finds the wanted columns by name in its first row, and
 * turns the remaining rows into maps for the comparisons. Both readers go through GivenTable,
 * whose constructor has settled the header and the column positions before any row is looked at.
 * Rows are then taken in file order, and the first bad one ends the reading with an error that
 * carries the path and the row's line. No partial result is returned.
 */
#include "measures/compare_inputs.h"

#include "measures/csv.h"
#include "platform.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace velmor::measures {

namespace {

std::string wholeText(const std::string& path) {
    const platform::FileDescriptor fd = platform::openRegularFile(path);
    std::string text;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0) {
            // A signal arrived before any byte was read, so nothing is lost by asking again.
            if (errno == EINTR) continue;
            throw VelmorError("cannot read " + path + ": " + std::strerror(errno));
        }
        // Only zero means the end of the file. A read shorter than the block is normal, and the
        // loop goes on.
        if (n == 0) break;
        text.append(block, static_cast<std::size_t>(n));
    }
    return text;
}

// A table given by the user: its rows after the header, and where each named column lies.
class GivenTable {
public:
    // The order of `columns` fixes the `k` that cell() takes: the first name is 0, the second 1.
    GivenTable(const std::string& path, std::initializer_list<const char*> columns) : path_(path) {
        try {
            rows_ = csv::readRows(wholeText(path));
        } catch (const VelmorError& e) {
            // The reader names the line; the path is said here.
            if (std::string(e.what()).rfind("line ", 0) == 0) throw VelmorError(path + ", " + e.what());
            throw;
        }
        // This must come before front() below. It also keeps rows() from wrapping below zero.
        if (rows_.empty()) throw VelmorError(path + ": the file is empty; its first line must name the columns");
        const ReadRowCells& header = rows_.front().cells;
        for (const char* name : columns) {
            std::optional<std::size_t> at;
            // The search stops at the first match, so a name that stands twice in the header means
            // its leftmost column.
            for (std::size_t c = 0; c < header.size() && !at; ++c)
                if (header[c] == name) at = c;
            if (!at) throw VelmorError(path + ", line " + platform::intToText(static_cast<std::int64_t>(rows_.front().line)) +
                                       ": the header has no column " + name);
            at_.push_back(*at);
        }
    }

    std::size_t rows() const { return rows_.size() - 1; }
    std::size_t line(std::size_t row) const { return rows_[row + 1].line; }
    // The cell of the `k`th named column of a row; empty where the row is shorter.
    const std::string& cell(std::size_t row, std::size_t k) const {
        // Static because cell() returns a reference, which must outlive the call.
        static const std::string none;
        const auto& cells = rows_[row + 1].cells;
        return at_[k] < cells.size() ? cells[at_[k]] : none;
    }
    VelmorError error(std::size_t row, const std::string& problem) const {
        return VelmorError(path_ + ", line " + platform::intToText(static_cast<std::int64_t>(line(row))) + ": " + problem);
    }

private:
    using ReadRowCells = std::vector<std::string>;
    std::string path_;
    std::vector<csv::ReadRow> rows_;
    std::vector<std::size_t> at_;
};

// A whole decimal number with an optional sign; spaces around it are allowed.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // from_chars takes a leading minus but no plus, so one plus is removed here: "+7" reads as 7,
    // while "++7" is refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "12a" stops at the "a" and gives nothing, as does a
    // value too large for 64 bits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

GivenOrders readGivenOrders(const std::string& path, const std::function<bool(const std::string&)>& in_archive) {
    const GivenTable table(path, {"file", "step", "line"});
    // The inner map sorts by step, so the rows may come in any order.
    std::map<std::string, std::map<std::int64_t, std::int64_t>> steps;  // file → step → line
    std::map<std::string, bool> known;
    for (std::size_t r = 0; r < table.rows(); ++r) {
        const std::string& file = table.cell(r, 0);
        const auto step = wholeNumber(table.cell(r, 1));
        if (!step) throw table.error(r, "the step " + quoted(table.cell(r, 1)) + " is not a whole number");
        const auto line = wholeNumber(table.cell(r, 2));
        if (!line) throw table.error(r, "the line " + quoted(table.cell(r, 2)) + " is not a whole number");
        // `in_archive` is asked once per distinct file, however many rows name it.
        auto [found, is_new] = known.try_emplace(file, false);
        if (is_new) found->second = in_archive(file);
        if (!found->second) throw table.error(r, "the file " + quoted(file) + " is not in the srcML archive");
        // emplace leaves an existing step alone and reports it, so a repeated step is an error
        // even when it gives the same line.
        if (!steps[file].emplace(*step, *line).second)
            throw table.error(r, "the step " + platform::intToText(*step) + " of " + quoted(file) + " is given twice");
    }
    GivenOrders orders;
    for (const auto& [file, by_step] : steps) {
        Sequence lines;
        for (const auto& [step, line] : by_step) lines.push_back(line);
        orders.emplace(file, collapseRepeats(lines));
    }
    return orders;
}

Groups readGroups(const std::string& path, const std::set<std::string>& participants,
                  const std::function<void(const std::string&)>& warn) {
    const GivenTable table(path, {"participant_id", "group"});
    Groups groups;
    std::map<std::string, std::size_t> named_at;  // participant → the line that names it
    for (std::size_t r = 0; r < table.rows(); ++r) {
        const std::string& participant = table.cell(r, 0);
        const std::string& group = table.cell(r, 1);
        if (participant.empty()) throw table.error(r, "the participant_id is empty");
        // Participants outside the study are recorded too, so naming one of them twice is still an
        // error.
        const auto [first, is_new] = named_at.try_emplace(participant, table.line(r));
        if (!is_new)
            throw table.error(r, "the participant " + quoted(participant) + " is named twice (first on line " +
                                     platform::intToText(static_cast<std::int64_t>(first->second)) + ")");
        if (group.empty()) throw table.error(r, "the participant " + quoted(participant) + " has an empty group");
        // Checked last: a row that will not be used must still be well formed.
        if (!participants.count(participant)) {
            warn("Warning: " + path + ", line " + platform::intToText(static_cast<std::int64_t>(table.line(r))) +
                 ": the participant " + quoted(participant) + " is not in the study; the row is not used");
            continue;
        }
        groups.emplace(participant, group);
    }
    return groups;
}

}  // namespace velmor::measures
