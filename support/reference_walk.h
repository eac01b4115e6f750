// The element walk for a single gaze position, written out test by test as the syntactic
// mapping of one gaze is defined, over the unit's tree: the reference that the one-sweep
// walk of the syntactic pass is checked against.
#pragma once

#include "mapping/srcml_handler.h"

#include <libxml/tree.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace velmor::test {

namespace reference {

inline const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

inline bool inSrcNamespace(const xmlNode* node) {
    return node->ns != nullptr && node->ns->href != nullptr && std::strcmp(chars(node->ns->href), kSrcNamespace) == 0;
}

inline bool isUnit(const xmlNode* node) { return inSrcNamespace(node) && std::strcmp(chars(node->name), "unit") == 0; }

inline std::optional<std::string> attribute(const xmlNode* node, const char* name, const char* uri) {
    xmlChar* value = uri ? xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(uri))
                         : xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) return std::nullopt;
    std::string text = chars(value);
    xmlFree(value);
    return text;
}

// "src:" and the local name in the srcML namespace, "{namespace}local" in another one.
inline std::string stepName(const xmlNode* node) {
    if (inSrcNamespace(node)) return std::string("src:") + chars(node->name);
    if (node->ns != nullptr && node->ns->href != nullptr)
        return "{" + std::string(chars(node->ns->href)) + "}" + chars(node->name);
    return chars(node->name);
}

inline std::string contextName(const xmlNode* node) {
    return inSrcNamespace(node) ? std::string(chars(node->name)) : stepName(node);
}

inline void append(std::pair<std::string, std::string>& strings, const xmlNode* node) {
    strings.first += "/" + stepName(node);
    if (isUnit(node)) {
        const auto filename = attribute(node, "filename", nullptr);
        strings.first += filename ? "[@filename=" + xpathLiteral(*filename) + "]" : "[not(@filename)]";
    }
    const auto start = attribute(node, "start", kPosNamespace);
    const auto end = attribute(node, "end", kPosNamespace);
    if (start && end) strings.first += "[@pos:start=" + xpathLiteral(*start) + " and @pos:end=" + xpathLiteral(*end) + "]";
    if (!strings.second.empty()) strings.second += "->";
    strings.second += contextName(node);
}

// The element after `node` in document order without leaving `unit`, or nullptr.
inline const xmlNode* next(const xmlNode* node, const xmlNode* unit) {
    if (const xmlNode* child = xmlFirstElementChild(const_cast<xmlNode*>(node))) return child;
    for (; node != nullptr && node != unit; node = node->parent)
        if (const xmlNode* sibling = xmlNextElementSibling(const_cast<xmlNode*>(node))) return sibling;
    return nullptr;
}

}  // namespace reference

// The token XPath and the syntactic context of a gaze at `line`:`col` of `unit`.
inline std::pair<std::string, std::string> referenceWalk(SRCMLHandler::Unit unit, std::int64_t line, std::int64_t col) {
    std::pair<std::string, std::string> strings{"/", ""};
    for (const xmlNode* e = unit; e != nullptr; e = reference::next(e, unit)) {
        if (reference::isUnit(e)) {
            reference::append(strings, e);
            continue;
        }
        const auto start = reference::attribute(e, "start", kPosNamespace);
        const auto end = reference::attribute(e, "end", kPosNamespace);
        if (!start || !end) continue;
        const auto [sl, sc] = SRCMLHandler::parseElementLineCol(*start);
        const auto [el, ec] = SRCMLHandler::parseElementLineCol(*end);
        if (el < sl || el < 0 || sl < 0) continue;
        if (sl > line) break;
        if (sl == line && sc > col) break;
        if (line > sl && line > el) continue;
        if (line >= sl && line < el) {
            reference::append(strings, e);
            continue;
        }
        if (line >= sl && line == el && col <= ec) reference::append(strings, e);
    }
    return strings;
}

}  // namespace velmor::test
