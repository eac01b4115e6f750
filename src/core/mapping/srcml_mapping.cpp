// The mapping side of SRCMLHandler: the element walk that gives a gaze its token XPath and
// syntactic context, the token rules, and the two passes over the gazes of one file.
#include "mapping/srcml_handler.h"

#include "db/database.h"
#include "mapping/database_mapping.h"
#include "platform.h"
#include "utf8.h"
#include "xml_chars.h"

#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>

namespace velmor {

namespace {

using xml::asChars;
using xml::XmlChars;

constexpr const char* kWhitespaceToken = "WHITESPACE";

bool inNamespace(const xmlNode* node, const char* uri) {
    return node->ns != nullptr && node->ns->href != nullptr && std::strcmp(asChars(node->ns->href), uri) == 0;
}

bool isUnit(const xmlNode* node) { return inNamespace(node, kSrcNamespace) && std::strcmp(asChars(node->name), "unit") == 0; }

// An attribute's value, or nothing when the element does not have it.
std::optional<std::string> attribute(const xmlNode* node, const char* name, const char* uri) {
    for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
        const bool sameNamespace = uri == nullptr ? attr->ns == nullptr
                                                  : attr->ns != nullptr && attr->ns->href != nullptr &&
                                                        std::strcmp(asChars(attr->ns->href), uri) == 0;
        if (!sameNamespace || std::strcmp(asChars(attr->name), name) != 0) continue;
        if (attr->children != nullptr && attr->children->next == nullptr && attr->children->type == XML_TEXT_NODE)
            return std::string(attr->children->content ? asChars(attr->children->content) : "");
        XmlChars value(xmlNodeListGetString(node->doc, attr->children, 1));
        return std::string(value ? asChars(value.get()) : "");
    }
    return std::nullopt;
}

// The element's name in both strings: "src:" and the local name for the srcML source
// namespace, "{namespace}local" for any other, the local name alone without a namespace.
std::string xpathName(const xmlNode* node) {
    if (inNamespace(node, kSrcNamespace)) return std::string("src:") + asChars(node->name);
    if (node->ns != nullptr && node->ns->href != nullptr) return "{" + std::string(asChars(node->ns->href)) + "}" + asChars(node->name);
    return asChars(node->name);
}

std::string contextName(const xmlNode* node) {
    return inNamespace(node, kSrcNamespace) ? std::string(asChars(node->name)) : xpathName(node);
}

struct Position {
    std::int64_t line = 0;
    std::int64_t col = 0;
    auto operator<=>(const Position&) const = default;
};

// One element of a unit as the walk sees it.
struct WalkElement {
    const xmlNode* node = nullptr;
    bool unit = false;
    // Has both positions, readable, and does not end on a line before it starts: the walk
    // tests it. Every other element that is not a unit is passed over.
    bool walkable = false;
    Position start;
    Position end;
};

WalkElement walkElement(const xmlNode* node) {
    WalkElement e;
    e.node = node;
    e.unit = isUnit(node);
    const auto start = attribute(node, "start", kPosNamespace);
    const auto end = attribute(node, "end", kPosNamespace);
    if (start && end) {
        const auto [sl, sc] = SRCMLHandler::parseElementLineCol(*start);
        const auto [el, ec] = SRCMLHandler::parseElementLineCol(*end);
        e.start = {sl, sc};
        e.end = {el, ec};
        e.walkable = !(el < sl || el < 0 || sl < 0);
    }
    return e;
}

// The element after `node` in document order: its first child, else the next sibling of
// the nearest ancestor that has one, without leaving `unit`; nullptr after the last.
const xmlNode* nextElement(const xmlNode* node, const xmlNode* unit) {
    if (const xmlNode* child = xmlFirstElementChild(const_cast<xmlNode*>(node))) return child;
    for (; node != nullptr && node != unit; node = node->parent) {
        if (const xmlNode* sibling = xmlNextElementSibling(const_cast<xmlNode*>(node))) return sibling;
    }
    return nullptr;
}

// The unit and every element below it, in document order.
std::vector<WalkElement> walkElements(const xmlNode* unit) {
    std::vector<WalkElement> elements;
    for (const xmlNode* node = unit; node != nullptr; node = nextElement(node, unit)) elements.push_back(walkElement(node));
    return elements;
}

// An element's step of the token XPath and its name in the syntactic context.
struct ChainEntry {
    std::string step;
    std::string name;
};

ChainEntry chainEntry(const xmlNode* node) {
    ChainEntry entry{"/" + xpathName(node), contextName(node)};
    if (isUnit(node)) {
        const auto filename = attribute(node, "filename", nullptr);
        entry.step += filename ? "[@filename=" + xpathLiteral(*filename) + "]" : "[not(@filename)]";
    }
    const auto start = attribute(node, "start", kPosNamespace);
    const auto end = attribute(node, "end", kPosNamespace);
    if (start && end) entry.step += "[@pos:start=" + xpathLiteral(*start) + " and @pos:end=" + xpathLiteral(*end) + "]";
    return entry;
}

void appendEntry(std::pair<std::string, std::string>& strings, const ChainEntry& entry) {
    strings.first += entry.step;
    if (!strings.second.empty()) strings.second += "->";
    strings.second += entry.name;
}

// The two strings of a chain of elements; each element's entry is made once per pass.
class ChainStrings {
public:
    explicit ChainStrings(const std::vector<WalkElement>& elements) : elements_(elements), entries_(elements.size()) {}

    std::pair<std::string, std::string> operator()(const std::vector<std::size_t>& chain) {
        std::pair<std::string, std::string> strings{"/", ""};
        for (const std::size_t i : chain) {
            if (!entries_[i]) entries_[i] = chainEntry(elements_[i].node);
            appendEntry(strings, *entries_[i]);
        }
        return strings;
    }

private:
    const std::vector<WalkElement>& elements_;
    std::vector<std::optional<ChainEntry>> entries_;
};

// The walk for every position of `positions` (sorted, distinct) in one sweep: as the
// positions grow, the element at which the walk stops only moves forward, and an element
// that ended before a position cannot contain a later one. So each element is visited once,
// and the elements kept are those that may still contain the next position.
std::vector<std::pair<std::string, std::string>> sweep(const std::vector<WalkElement>& elements,
                                                       const std::vector<Position>& positions) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(positions.size());
    ChainStrings strings(elements);
    std::vector<std::size_t> open;
    std::size_t next = 0;
    for (const Position& p : positions) {
        for (; next < elements.size(); ++next) {
            const WalkElement& e = elements[next];
            if (e.unit) {
                open.push_back(next);
            } else if (e.walkable) {
                if (p < e.start) break;  // the walk stops here
                open.push_back(next);
            }
        }
        // Every kept element started at or before the position; it contains it unless it ended before.
        std::erase_if(open, [&](std::size_t i) { return !elements[i].unit && elements[i].end < p; });
        out.push_back(strings(open));
    }
    return out;
}

// --- Tokens ---

bool isWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

constexpr std::u32string_view kDelimiters[] = {
    U"(",  U")",  U"{",  U"}",   U"[", U"]",  U".",  U"++", U"--", U"+",  U"-",  U"!",  U"~",  U",",
    U"/",  U"%",  U"*",  U"<<",  U">>", U">>>", U"<", U"<=", U">",  U">=", U"==", U"!=", U"@",  U"&",
    U"^",  U"|",  U"&&", U"||",  U"?", U":",  U"+=", U"-=", U"*=", U"/=", U"%=", U"=",  U";",
};
static_assert(std::size(kDelimiters) == 41);

bool isDelimiterEntry(std::u32string_view text) {
    return std::find(std::begin(kDelimiters), std::end(kDelimiters), text) != std::end(kDelimiters);
}

bool isDelimiter(char32_t c) { return isDelimiterEntry(std::u32string_view(&c, 1)); }

// The token at `col` of `line`, which must hold that column.
std::u32string_view tokenAt(std::u32string_view line, std::size_t col, bool comment) {
    const char32_t c = line[col];
    if (isWhitespace(c)) return U"WHITESPACE";
    std::size_t first = col;
    std::size_t last = col + 1;  // one past the token
    if (comment) {
        while (first > 0 && !isWhitespace(line[first - 1])) --first;
        while (last < line.size() && !isWhitespace(line[last])) ++last;
    } else if (isDelimiter(c)) {
        while (first > 0 && !isWhitespace(line[first - 1]) && isDelimiterEntry(line.substr(first - 1, last - first + 1)))
            --first;
        while (last < line.size() && isDelimiterEntry(line.substr(first, last - first + 1))) ++last;
    } else {
        const auto nameCharacter = [](char32_t x) { return !isWhitespace(x) && !isDelimiter(x); };
        while (first > 0 && nameCharacter(line[first - 1])) --first;
        while (last < line.size() && nameCharacter(line[last])) ++last;
    }
    return line.substr(first, last - first);
}

// A decimal integer with an optional sign and nothing else.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int64_t integerOf(const Value& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
    throw VelmorError("a mapping row holds a line or column that is not a whole number");
}

}  // namespace

bool isTokenWhitespace(char32_t c) { return isWhitespace(c); }

std::pair<std::int64_t, std::int64_t> SRCMLHandler::parseElementLineCol(std::string_view line_col_data) {
    constexpr std::pair<std::int64_t, std::int64_t> unreadable{-1, -1};
    const std::size_t colon = line_col_data.find(':');
    if (colon == std::string_view::npos || line_col_data.find("INVALID_POS") != std::string_view::npos) return unreadable;
    const std::string_view rest = line_col_data.substr(colon + 1);
    const auto line = decimal(line_col_data.substr(0, colon));
    const auto col = decimal(rest.substr(0, rest.find(':')));
    if (!line || !col) return unreadable;
    return {*line, *col};
}

std::pair<std::string, std::optional<std::string>> SRCMLHandler::getLineTextToken(std::string_view source_line,
                                                                                  std::int64_t col,
                                                                                  std::string_view syntactic_context) {
    const std::u32string line = utf8::decode(source_line);
    if (col < 0 || static_cast<std::size_t>(col) >= line.size()) return {kWhitespaceToken, std::nullopt};
    const bool comment = syntactic_context.find("comment") != std::string_view::npos;
    return {utf8::encode(tokenAt(line, static_cast<std::size_t>(col), comment)), std::nullopt};
}

std::string SRCMLHandler::tokenAtPosition(const std::vector<std::string>& lines, std::int64_t line, std::int64_t col,
                                          std::string_view syntactic_context) {
    // Line 0 lies before the text, like the lines past its end.
    if (line < 1 || static_cast<std::uint64_t>(line) > lines.size()) return kWhitespaceToken;
    // Columns before the first lie outside the text too (and col - 1 must stay in range).
    if (col < 1) return kWhitespaceToken;
    return getLineTextToken(lines[static_cast<std::size_t>(line - 1)], col - 1, syntactic_context).first;
}

std::vector<std::pair<std::string, std::string>> SRCMLHandler::syntacticStrings(
    Unit unit, const std::vector<std::pair<std::int64_t, std::int64_t>>& positions) {
    if (positions.empty()) return {};
    std::vector<Position> at;
    at.reserve(positions.size());
    for (const auto& [line, col] : positions) at.push_back({line, col});
    return sweep(walkElements(unit), at);
}

std::int64_t SRCMLHandler::tabStop(Unit unit) {
    const auto tabs = attribute(unit, "tabs", kPosNamespace);
    const auto value = tabs ? decimal(*tabs) : std::nullopt;
    return value && *value >= 1 ? *value : 8;
}

void SRCMLHandler::mapSyntax(Unit unit, VelmorDB& gaze_db, const std::string& project_file_path, int overwrite) const {
    const std::vector<Row> rows = overwrite == 1 ? gaze_db.getGazesForSyntacticMappingOverwrite(project_file_path)
                                                 : gaze_db.getGazesForSyntacticMapping(project_file_path);
    // One walk per distinct position: rows at the same line and column share its strings.
    std::vector<Position> positions;
    positions.reserve(rows.size());
    for (const Row& row : rows) positions.push_back({integerOf(row.at(1)), integerOf(row.at(2))});
    std::vector<Position> distinct = positions;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    MappingUpdates updates;
    if (!rows.empty()) {
        for (auto& [xpath, context] : sweep(walkElements(unit), distinct))
            updates.values.emplace_back(std::move(xpath), std::move(context));
    }
    updates.rows.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto at = std::lower_bound(distinct.begin(), distinct.end(), positions[i]) - distinct.begin();
        updates.rows.emplace_back(rows[i].at(0), static_cast<std::size_t>(at));
    }
    gaze_db.updateGazeWithSyntacticInfo(updates);
    gaze_db.commit();
}

std::size_t SRCMLHandler::mapToken(Unit unit, VelmorDB& gaze_db, const std::string& project_file_path, int overwrite) const {
    const std::vector<Row> rows = overwrite == 1 ? gaze_db.getGazesForSourceMappingOverwrite(project_file_path)
                                                 : gaze_db.getGazesForSourceMapping(project_file_path);
    const std::vector<std::string> lines = rows.empty() ? std::vector<std::string>() : getUnitText(unit);

    // The first row at a position gives the token of every later row there.
    std::map<Position, std::size_t> cache;
    MappingUpdates updates;
    updates.rows.reserve(rows.size());
    for (const Row& row : rows) {
        const Position p{integerOf(row.at(1)), integerOf(row.at(2))};
        auto [it, added] = cache.try_emplace(p, updates.values.size());
        if (added) {
            const auto* context = std::get_if<std::string>(&row.at(3));
            updates.values.emplace_back(
                tokenAtPosition(lines, p.line, p.col, context ? std::string_view(*context) : std::string_view()),
                std::nullopt);
        }
        updates.rows.emplace_back(row.at(0), it->second);
    }
    const std::size_t given = gaze_db.updateGazeWithTokenInfo(updates);
    gaze_db.commit();
    return given;
}

SRCMLHandler::MappingResult SRCMLHandler::mapLineCol(const std::string& project_file_path, VelmorDB& gaze_db,
                                                     int overwrite) const {
    MappingResult result;
    const Unit unit = findFileUnit(project_file_path);
    if (unit == nullptr) return result;
    result.unit_found = true;
    mapSyntax(unit, gaze_db, project_file_path, overwrite);
    result.gazes_with_token = mapToken(unit, gaze_db, project_file_path, overwrite);
    return result;
}

}  // namespace velmor
