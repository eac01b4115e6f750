// Small srcML documents for the handler tests, built in code, and the paths of the real
// archives made by the srcML tool.
#pragma once

#include "test_support.h"

#include <string>
#include <vector>

namespace velmor::test {

inline const std::string kSrcmlData = std::string(VELMOR_SHARED_DATA) + "/srcml";

// Text escaped for an XML attribute value or text content.
inline std::string xmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// One inner unit: its file name and its markup (already XML).
struct SrcmlUnit {
    std::string filename;
    std::string markup;
};

inline std::string unitElement(const SrcmlUnit& unit) {
    return "<unit revision=\"1.0.0\" language=\"C++\" filename=\"" + xmlEscape(unit.filename) +
           "\" pos:tabs=\"8\">" + unit.markup + "</unit>";
}

// An archive as srcML writes one: a root unit declaring the namespaces, one unit per file.
inline std::string archiveXml(const std::vector<SrcmlUnit>& units) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<unit xmlns=\"http://www.srcML.org/srcML/src\" xmlns:pos=\"http://www.srcML.org/srcML/position\" "
        "revision=\"1.0.0\" pos:tabs=\"8\">\n\n";
    for (const SrcmlUnit& unit : units) xml += unitElement(unit) + "\n\n";
    xml += "</unit>\n";
    return xml;
}

// A document made from a single file: the unit is the document element.
inline std::string singleUnitXml(const SrcmlUnit& unit) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<unit xmlns=\"http://www.srcML.org/srcML/src\" xmlns:pos=\"http://www.srcML.org/srcML/position\" "
           "revision=\"1.0.0\" language=\"C++\" filename=\"" +
           xmlEscape(unit.filename) + "\" pos:tabs=\"8\">" + unit.markup + "</unit>\n";
}

// Units with a file name each and the same one-line body.
inline std::vector<SrcmlUnit> namedUnits(const std::vector<std::string>& names) {
    std::vector<SrcmlUnit> units;
    for (const auto& name : names) units.push_back({name, "<comment type=\"line\">// " + xmlEscape(name) + "</comment>\n"});
    return units;
}

// A three-line C++ function, as srcML marks it up with positions: int main() { on line 1,
// return x; indented by two blanks on line 2, } on line 3; the elements a gaze's chain
// can pass through (function, block, block_content, return, expr, name) nest in it.
inline SrcmlUnit exampleUnit(const std::string& filename = "a.cpp") {
    return {filename,
            "<function pos:start=\"1:1\" pos:end=\"3:1\"><type pos:start=\"1:1\" pos:end=\"1:3\">"
            "<name pos:start=\"1:1\" pos:end=\"1:3\">int</name></type> <name pos:start=\"1:5\" pos:end=\"1:8\">main</name>"
            "<parameter_list pos:start=\"1:9\" pos:end=\"1:10\">()</parameter_list> "
            "<block pos:start=\"1:12\" pos:end=\"3:1\">{<block_content pos:start=\"2:3\" pos:end=\"2:11\">\n"
            "  <return pos:start=\"2:3\" pos:end=\"2:11\">return <expr pos:start=\"2:10\" pos:end=\"2:10\">"
            "<name pos:start=\"2:10\" pos:end=\"2:10\">x</name></expr>;</return>\n"
            "</block_content>}</block></function>\n"};
}

}  // namespace velmor::test
