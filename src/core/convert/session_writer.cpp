/*
 * Builds two XML documents side by side in memory and writes them out in pieces. The constructor
 * fills both buffers with the opening elements, add appends one response to each under the same
 * event_id, and flush hands full buffers to the files. publish must come last and only once, since
 * it appends the closing tags before giving the files their names. The append functions turn
 * values into attribute text and are what the caller uses to prepare the strings of a PluginPlace.
 */
#include "convert/session_writer.h"

#include "utf8.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace velmor::convert {

namespace {

// Bytes a buffer must reach before it is written, 65536. The size is tested after a whole
// response, so a buffer can grow somewhat past it.
constexpr std::size_t kFlushAt = 1 << 16;

void appendCodePoint(std::string& out, char32_t c) { out += utf8::encode(std::u32string_view(&c, 1)); }

}  // namespace

// Text of plain ASCII without markup is copied as it is; anything else is decoded and handled
// character by character. An apostrophe needs no escape because the attributes here are written
// between double quotation marks.
void appendAttribute(std::string& out, std::string_view text) {
    bool plain = true;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"') {
            plain = false;
            break;
        }
    }
    if (plain) {
        out += text;
        return;
    }
    for (const char32_t c : utf8::decode(text)) {
        switch (c) {
            case U'&': out += "&amp;"; break;
            case U'<': out += "&lt;"; break;
            case U'>': out += "&gt;"; break;
            case U'"': out += "&quot;"; break;
            // An XML parser turns a raw tab or line break in an attribute into a space, so these
            // three are written as references to survive reading.
            case U'\t': out += "&#9;"; break;
            case U'\n': out += "&#10;"; break;
            case U'\r': out += "&#13;"; break;
            default: {
                // These are the ranges XML 1.0 allows, apart from the three characters handled
                // above. U+0001, the surrogates, U+FFFE and U+FFFF fall outside and are replaced.
                const bool allowed = (c >= 0x20 && c < 0xD800) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
                appendCodePoint(out, allowed ? c : U'\uFFFD');
            }
        }
    }
}

void appendReal(std::string& out, double value) {
    // Handled apart because to_chars would write NaN in lower case, possibly with a sign.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    char buffer[32];
    // The longest result for a double has 24 characters, so 32 are enough. to_chars adds no
    // terminating zero; result.ptr marks the end.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendInteger(std::string& out, std::int64_t value) {
    // The longest value, the smallest 64-bit integer, takes 20 characters with its sign.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Only fills the buffers; the opening elements reach the files with the first flush. The root
// elements stay open until publish closes them.
SessionWriter::SessionWriter(const std::string& core_path, const std::string& plugin_path, const SessionValues& v)
    : core_path_(core_path), plugin_path_(plugin_path), core_(core_path), plugin_(plugin_path) {
    std::string& c = core_text_;
    c += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<velmor_core session_id=\"";
    appendInteger(c, v.session);
    c += "\" participant_id=\"";
    appendAttribute(c, v.participant);
    c += "\" session_date_time=\"";
    appendInteger(c, v.start_seconds);
    c += "\" task_name=\"";
    appendAttribute(c, v.task);
    c += "\">\n  <environment screen_width=\"";
    appendInteger(c, v.screen_width);
    c += "\" screen_height=\"";
    appendInteger(c, v.screen_height);
    c += "\" tracker_type=\"";
    appendAttribute(c, v.tracker_type);
    c += "\" tracker_serial_number=\"";
    appendAttribute(c, v.serial);
    c += "\" screen_recording_start=\"";
    appendInteger(c, v.start_seconds);
    c += "\"/>\n";
    if (!v.calibration_points.empty()) {
        c += "  <calibration timestamp=\"";
        appendInteger(c, v.calibration_timestamp);
        c += "\">\n";
        for (const auto& [x, y] : v.calibration_points) {
            c += "    <calibration_point x=\"";
            appendReal(c, x);
            c += "\" y=\"";
            appendReal(c, y);
            c += "\"/>\n";
        }
        c += "  </calibration>\n";
    }
    std::string& p = plugin_text_;
    p += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<velmor_plugin>\n  <environment plugin_type=\"";
    appendAttribute(p, v.plugin_type);
    p += "\"/>\n";
}

// Both files get exactly one response per call, and the plug-in time repeats core_time, so the two
// can be matched by event_id or by time.
void SessionWriter::add(const CoreResponse& r, const PluginPlace& place) {
    std::string& c = core_text_;
    c += "  <response event_id=\"";
    appendInteger(c, r.event_id);
    c += "\" tracker_time=\"";
    appendAttribute(c, r.tracker_time);
    c += "\" core_time=\"";
    appendInteger(c, r.core_time);
    // Closes the quotation mark of the attribute before it and leaves its own open. After
    // core_time="5 it appends " x="1.5, so any attribute written by hand in between must also be
    // left open, and the final "/> closes the last one.
    const auto attribute = [&c](const char* name, double value) {
        c += "\" ";
        c += name;
        c += "=\"";
        appendReal(c, value);
    };
    attribute("x", r.x);
    attribute("y", r.y);
    attribute("left_x", r.left[0]);
    attribute("left_y", r.left[1]);
    attribute("left_pupil_diameter", r.left[2]);
    c += "\" left_validation=\"";
    appendInteger(c, r.left_validation);
    attribute("right_x", r.right[0]);
    attribute("right_y", r.right[1]);
    attribute("right_pupil_diameter", r.right[2]);
    c += "\" right_validation=\"";
    appendInteger(c, r.right_validation);
    attribute("user_left_x", r.user_left[0]);
    attribute("user_left_y", r.user_left[1]);
    attribute("user_left_z", r.user_left[2]);
    attribute("user_right_x", r.user_right[0]);
    attribute("user_right_y", r.user_right[1]);
    attribute("user_right_z", r.user_right[2]);
    c += "\"/>\n";

    std::string& p = plugin_text_;
    p += "  <response event_id=\"";
    appendInteger(p, r.event_id);
    p += "\" plugin_time=\"";
    appendInteger(p, r.core_time);
    p += "\" gaze_target=\"";
    // Appended as they are, because the caller has escaped them. Escaping again would turn &amp;
    // into &amp;amp;.
    p += place.target;
    p += "\" gaze_target_type=\"";
    p += place.type;
    p += "\" source_file_path=\"";
    p += place.path;
    p += "\" source_file_line=\"";
    appendInteger(p, place.line);
    p += "\" source_file_col=\"";
    appendInteger(p, place.column);
    // The attribute is written even without a value, so each response has the same set. An absent
    // value gives an empty string, which stays distinct from NaN.
    const auto optional = [&p](const char* name, const std::optional<double>& value) {
        p += "\" ";
        p += name;
        p += "=\"";
        if (value) appendReal(p, *value);
    };
    optional("editor_line_height", place.line_height);
    // A place carries a single height, so the font height repeats the line height.
    optional("editor_font_height", place.line_height);
    optional("editor_line_base_x", place.line_base_x);
    optional("editor_line_base_y", place.line_base_y);
    p += "\"/>\n";
    flush(false);
}

// Each buffer is judged by its own size, so between flushes the two files may hold different
// numbers of responses.
void SessionWriter::flush(bool all) {
    if (all || core_text_.size() >= kFlushAt) {
        core_.write(core_text_);
        core_text_.clear();
    }
    if (all || plugin_text_.size() >= kFlushAt) {
        plugin_.write(plugin_text_);
        plugin_text_.clear();
    }
}

void SessionWriter::publish() {
    core_text_ += "</velmor_core>\n";
    plugin_text_ += "</velmor_plugin>\n";
    // The order matters: remaining text is written and both files are synced before either gets
    // its name, so a failed write or sync leaves neither name in place.
    flush(true);
    core_.sync();
    plugin_.sync();
    // Kept outside the try block: if this fails, a file already at core_path_ may belong to
    // something else and must not be removed.
    core_.publishAsNew(core_path_);
    try {
        plugin_.publishAsNew(plugin_path_);
    } catch (...) {
        // By now core_path_ is the file named just above, so removing it keeps a core file from
        // standing without its plug-in file. The caller still gets the original error.
        std::remove(core_path_.c_str());
        throw;
    }
}

}  // namespace velmor::convert
