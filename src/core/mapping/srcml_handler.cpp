// The archive side of SRCMLHandler: the safe parse, XPath evaluation with the srcML
// prefixes and the re:match extension function, the unit search and the unit text.
#include "mapping/srcml_handler.h"

#include "platform.h"
#include "utf8.h"
#include "xml_chars.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace velmor {

namespace {

using xml::asChars;
using xml::asXml;
using xml::XmlChars;

struct DocFree {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
struct ParserCtxtFree {
    void operator()(xmlParserCtxt* ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
};
struct XPathContextFree {
    void operator()(xmlXPathContext* ctx) const noexcept { xmlXPathFreeContext(ctx); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject* obj) const noexcept { xmlXPathFreeObject(obj); }
};
struct Pcre2CodeFree {
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct Pcre2MatchDataFree {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
struct Pcre2CompileContextFree {
    void operator()(pcre2_compile_context* ctx) const noexcept { pcre2_compile_context_free(ctx); }
};

using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using ParserCtxtPtr = std::unique_ptr<xmlParserCtxt, ParserCtxtFree>;
using XPathContextPtr = std::unique_ptr<xmlXPathContext, XPathContextFree>;
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// The first error libxml2 reports while it parses or evaluates, instead of printing it.
struct XmlErrors {
    std::optional<std::string> message;
    int line = 0;

    void record(std::string text, int at) {
        if (message) return;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        message = std::move(text);
        line = at;
    }
    void record(const xmlError* error) {
        if (error == nullptr || error->level < XML_ERR_ERROR) return;
        record(error->message ? error->message : "unknown error", error->line);
    }
};

// Parser errors arrive with the parser context, whose _private holds the XmlErrors.
void onParserError(void* ctx, xmlErrorPtr error) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt != nullptr && ctxt->_private != nullptr) static_cast<XmlErrors*>(ctxt->_private)->record(error);
}

// Errors raised without a context (encoding conversion, say) use the thread's handler.
void onThreadError(void* data, xmlErrorPtr error) { static_cast<XmlErrors*>(data)->record(error); }

class ScopedThreadErrors {
public:
    explicit ScopedThreadErrors(XmlErrors* errors)
        : previous_(xmlStructuredError), previousContext_(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(errors, onThreadError);
    }
    ~ScopedThreadErrors() { xmlSetStructuredErrorFunc(previousContext_, previous_); }
    ScopedThreadErrors(const ScopedThreadErrors&) = delete;
    ScopedThreadErrors& operator=(const ScopedThreadErrors&) = delete;

private:
    xmlStructuredErrorFunc previous_;
    void* previousContext_;
};

// srcML never writes a document type declaration. Refusing it keeps entity declarations,
// and the expansion of nested entities they allow, out of the tree.
void refuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    static_cast<XmlErrors*>(ctxt->_private)
        ->record("a document type declaration is not accepted in a srcML archive", xmlSAX2GetLineNumber(ctxt));
    xmlStopParser(ctxt);
}

// The archive file, read by the parser through this descriptor.
struct ArchiveFile {
    int fd = -1;
    int readError = 0;

    ~ArchiveFile() {
        if (fd >= 0) ::close(fd);
    }
    static int onRead(void* context, char* buffer, int len) {
        auto& self = *static_cast<ArchiveFile*>(context);
        ssize_t n;
        do {
            n = ::read(self.fd, buffer, static_cast<std::size_t>(len));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            self.readError = errno;
            return -1;
        }
        return static_cast<int>(n);
    }
    static int onClose(void* context) {
        auto& self = *static_cast<ArchiveFile*>(context);
        if (self.fd >= 0) ::close(self.fd);
        self.fd = -1;
        return 0;
    }
};

DocPtr parseArchive(const std::string& path) {
    initLibxml();
    ArchiveFile file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) throw VelmorError("cannot read srcML archive " + path + ": " + std::strerror(errno));
    unsigned char magic[2] = {};
    if (::pread(file.fd, magic, sizeof magic, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b)
        throw VelmorError(path + ": the srcML archive is compressed with gzip; unpack it first (gunzip)");

    XmlErrors errors;
    ScopedThreadErrors threadErrors(&errors);
    ParserCtxtPtr ctxt(
        xmlCreateIOParserCtxt(nullptr, nullptr, ArchiveFile::onRead, ArchiveFile::onClose, &file, XML_CHAR_ENCODING_NONE));
    if (!ctxt) throw VelmorError("cannot read srcML archive " + path + ": the XML parser could not be started");
    ctxt->_private = &errors;
    ctxt->sax->serror = onParserError;
    ctxt->sax->internalSubset = refuseDoctype;
    // Whitespace-only text nodes are kept (no NOBLANKS); no entity is substituted, no DTD
    // is loaded and nothing is fetched from the network.
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_COMPACT);
    xmlParseDocument(ctxt.get());
    DocPtr doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    const bool wellFormed = ctxt->wellFormed != 0;
    ctxt.reset();

    if (file.readError != 0) throw VelmorError("cannot read srcML archive " + path + ": " + std::strerror(file.readError));
    if (errors.message || !wellFormed || !doc) {
        std::string where = path;
        if (errors.line > 0) where += ", line " + std::to_string(errors.line);
        throw VelmorError(where + ": not a well-formed srcML archive: " + errors.message.value_or("not well-formed XML"));
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const bool isUnit = root != nullptr && root->ns != nullptr && root->ns->href != nullptr &&
                        std::strcmp(asChars(root->ns->href), kSrcNamespace) == 0 &&
                        std::strcmp(asChars(root->name), "unit") == 0;
    if (!isUnit) {
        std::string found = root ? asChars(root->name) : "nothing";
        if (root && root->ns && root->ns->href) found += " of the namespace " + std::string(asChars(root->ns->href));
        throw VelmorError(path + ": not a srcML archive: its document element is " + found + ", not a unit of the namespace " +
                          kSrcNamespace);
    }
    return doc;
}

std::string lowerFull(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// XPath's translate(s, 'A..Z', 'a..z'): only the ASCII capitals are lowered.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One item of a fragment's pattern: any character but a line break (a full stop), or one
// literal character; either may be repeated by an asterisk.
struct PatternItem {
    bool any = false;
    std::string literal;  // the character, in UTF-8
    bool repeated = false;
};

// An asterisk repeats the preceding item. One with nothing to repeat (at the start of the
// fragment, whose ".*" prefix already ends in a repetition, or after another asterisk)
// would make the pattern invalid, so it stands for itself.
std::vector<PatternItem> patternItems(std::string_view fragment) {
    std::vector<PatternItem> items;
    bool canRepeat = false;
    for (const char32_t cp : utf8::decode(fragment)) {
        std::string c = utf8::encode(std::u32string_view(&cp, 1));
        if (c == "*" && canRepeat) {
            items.back().repeated = true;
            canRepeat = false;
            continue;
        }
        PatternItem item;
        item.any = c == ".";
        item.literal = std::move(c);
        items.push_back(item);
        canRepeat = true;
    }
    return items;
}

// The runs of literal characters that every match must contain, so that units which
// cannot match are passed over before the regular expression runs.
std::vector<std::string> requiredLiterals(std::string_view fragment) {
    std::vector<std::string> runs(1);
    for (const PatternItem& item : patternItems(fragment)) {
        if (item.any || item.repeated) {
            if (!runs.back().empty()) runs.emplace_back();
        } else {
            runs.back() += item.literal;
        }
    }
    if (runs.back().empty()) runs.pop_back();
    return runs;
}

// A compiled regular expression, searched unanchored in UTF-8 text.
class Regex {
public:
    explicit Regex(const std::string& pattern) {
        std::unique_ptr<pcre2_compile_context, Pcre2CompileContextFree> context(pcre2_compile_context_create(nullptr));
        if (!context) throw std::runtime_error("out of memory");
        // A full stop matches no line break of any kind.
        pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
        int code = 0;
        PCRE2_SIZE offset = 0;
        code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF, &code, &offset,
                                  context.get()));
        if (!code_) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(code, message, sizeof message);
            throw std::runtime_error("invalid regular expression \"" + pattern + "\" at offset " +
                                     std::to_string(offset) + ": " + reinterpret_cast<const char*>(message));
        }
        match_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
        if (!match_) throw std::runtime_error("out of memory");
    }

    // The first match in `subject`, or nothing.
    std::optional<std::string> search(std::string_view subject) const {
        if (!run(subject)) return std::nullopt;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_.get());
        return std::string(subject.substr(ovector[0], ovector[1] - ovector[0]));
    }
    bool found(std::string_view subject) const { return run(subject); }

private:
    bool run(std::string_view subject) const {
        const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                                   match_.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) return false;
        if (rc < 0) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(rc, message, sizeof message);
            throw std::runtime_error(std::string("regular expression search failed: ") +
                                     reinterpret_cast<const char*>(message));
        }
        return true;
    }

    std::unique_ptr<pcre2_code, Pcre2CodeFree> code_;
    std::unique_ptr<pcre2_match_data, Pcre2MatchDataFree> match_;
};

}  // namespace

struct SRCMLHandler::Impl {
    std::string path;
    std::ostream* out = nullptr;
    // The whole archive, only read after construction.
    DocPtr srcml_root;
    // The prefix map of every evaluation: src, pos and re.
    std::vector<std::pair<std::string, std::string>> ns;

    XPathContextPtr xpath;
    XmlErrors xpathErrors;
    std::optional<std::string> functionError;
    // Every unit of the document in document order, and its file name with A to Z lowered.
    std::vector<xmlNode*> units;
    // The first unit of each file name, as stored.
    std::unordered_map<std::string, const xmlNode*> byFilename;
    std::vector<std::string> loweredNames;
    // The same names one after the other, each closed by a NUL, and where each begins: one
    // search of this text finds every unit whose name holds a given literal.
    std::string allNames;
    std::vector<std::size_t> nameStarts;
    // The last pattern compiled: one attempt of the unit search tries it on every unit.
    std::string regexPattern;
    std::unique_ptr<Regex> regex;

    const Regex& compiled(const std::string& pattern) {
        if (!regex || pattern != regexPattern) {
            regex = std::make_unique<Regex>(pattern);
            regexPattern = pattern;
        }
        return *regex;
    }

    [[noreturn]] void failXPath(const std::string& expr) {
        std::string reason = functionError.value_or(xpathErrors.message.value_or("the expression cannot be evaluated"));
        functionError.reset();
        xpathErrors.message.reset();
        throw VelmorError(path + ": cannot evaluate the XPath " + expr + ": " + reason);
    }

    XPathObjectPtr evaluate(const std::string& expr) {
        xpathErrors.message.reset();
        functionError.reset();
        xpath->node = reinterpret_cast<xmlNode*>(srcml_root.get());
        XPathObjectPtr result(xmlXPathEvalExpression(asXml(expr.c_str()), xpath.get()));
        if (!result || xpathErrors.message || functionError) failXPath(expr);
        return result;
    }

    // The unit query's predicate, re:match(translate(@filename, 'A..Z', 'a..z'), '.*' + fragment),
    // evaluated here over the units gathered once, with the same regular expression the XPath
    // function would use: the fragment never enters an XPath expression, and a unit whose
    // name lacks a literal part of the fragment is passed over before the expression runs.
    // The first `limit` units selected, in document order.
    std::vector<const xmlNode*> selectUnits(std::string_view fragment, std::size_t limit) {
        std::vector<std::string> literals = requiredLiterals(fragment);
        // The longest literal is looked for in all names at once, the others in each candidate.
        std::sort(literals.begin(), literals.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        const std::string pattern = unitSearchPattern(fragment);
        std::vector<const xmlNode*> selected;
        std::size_t i = 0;
        while (i < units.size() && selected.size() < limit) {
            if (!literals.empty()) {
                const std::size_t at = allNames.find(literals.front(), nameStarts[i]);
                if (at == std::string::npos) break;
                i = static_cast<std::size_t>(std::upper_bound(nameStarts.begin(), nameStarts.end(), at) -
                                             nameStarts.begin()) - 1;
                if (at + literals.front().size() > nameStarts[i] + loweredNames[i].size()) {
                    ++i;  // the occurrence runs across the end of this name
                    continue;
                }
            }
            const std::string& name = loweredNames[i];
            const bool possible = std::all_of(literals.begin(), literals.end(), [&](const std::string& literal) {
                return name.find(literal) != std::string::npos;
            });
            try {
                if (possible && compiled(pattern).found(name)) selected.push_back(units[i]);
            } catch (const std::exception& e) {
                throw VelmorError(path + ": the unit search for \"" + std::string(fragment) + "\" failed: " + e.what());
            }
            ++i;
        }
        return selected;
    }

    static void onXPathError(void* data, xmlErrorPtr error) { static_cast<Impl*>(data)->xpathErrors.record(error); }

    // re:match(text, pattern): a node-set holding the first match as a text node when the
    // pattern is found anywhere in the text, and the empty node-set otherwise.
    static void reMatch(xmlXPathParserContextPtr ctxt, int nargs) {
        if (nargs != 2) {
            xmlXPathSetArityError(ctxt);
            return;
        }
        XmlChars pattern(xmlXPathPopString(ctxt));
        if (xmlXPathCheckError(ctxt)) return;
        XmlChars text(xmlXPathPopString(ctxt));
        if (xmlXPathCheckError(ctxt)) return;
        auto* impl = static_cast<Impl*>(ctxt->context->userData);
        try {
            const Regex& regex = impl->compiled(pattern ? asChars(pattern.get()) : "");
            const std::optional<std::string> match = regex.search(text ? asChars(text.get()) : "");
            if (!match) {
                valuePush(ctxt, xmlXPathNewNodeSet(nullptr));
                return;
            }
            // The value tree owns the text node and frees it with the result.
            valuePush(ctxt, xmlXPathNewValueTree(xmlNewText(asXml(match->c_str()))));
        } catch (const std::exception& e) {
            impl->functionError = e.what();
            xmlXPathSetError(ctxt, XPATH_EXPR_ERROR);
        }
    }
};

std::string xpathLiteral(std::string_view text) {
    const bool apostrophe = text.find('\'') != std::string_view::npos;
    if (!apostrophe) return "'" + std::string(text) + "'";
    if (text.find('"') == std::string_view::npos) return "\"" + std::string(text) + "\"";
    std::string out = "concat(";
    std::size_t start = 0;
    for (;;) {
        const std::size_t quote = text.find('\'', start);
        out += "'";
        out += text.substr(start, quote == std::string_view::npos ? std::string_view::npos : quote - start);
        out += "'";
        if (quote == std::string_view::npos) break;
        out += ", \"'\", ";
        start = quote + 1;
    }
    out += ")";
    return out;
}

std::optional<std::string> unitStepFilename(std::string_view step) {
    constexpr std::string_view kHead = "//src:unit[@filename=";
    if (step.substr(0, kHead.size()) != kHead || step.size() < kHead.size() + 1 || step.back() != ']')
        return std::nullopt;
    std::string_view rest = step.substr(kHead.size(), step.size() - kHead.size() - 1);

    const auto skipBlanks = [&] {
        while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n'))
            rest.remove_prefix(1);
    };
    // One string literal at the front of `rest`, appended to `value`.
    const auto literal = [&](std::string& value) {
        if (rest.empty() || (rest[0] != '\'' && rest[0] != '"')) return false;
        const auto close = rest.find(rest[0], 1);
        if (close == std::string_view::npos) return false;
        value.append(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        return true;
    };

    std::string value;
    if (literal(value)) return rest.empty() ? std::optional<std::string>(value) : std::nullopt;

    constexpr std::string_view kConcat = "concat(";
    if (rest.substr(0, kConcat.size()) != kConcat) return std::nullopt;
    rest.remove_prefix(kConcat.size());
    int arguments = 0;
    for (;;) {
        skipBlanks();
        if (!literal(value)) return std::nullopt;
        ++arguments;
        skipBlanks();
        if (rest.empty()) return std::nullopt;
        if (rest[0] == ',') {
            rest.remove_prefix(1);
            continue;
        }
        if (rest[0] != ')') return std::nullopt;
        rest.remove_prefix(1);
        break;
    }
    // concat() of one argument is an error of the expression, left to the evaluator to report.
    if (arguments < 2 || !rest.empty()) return std::nullopt;
    return value;
}

namespace {

// The length of the line end that starts at byte i of `text`, or 0 where none does.
std::size_t lineEndLength(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;  // NEL
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
        return 3;  // U+2028, U+2029
    return 0;
}

}  // namespace

std::vector<std::string> unitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = lineEndLength(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        lines.emplace_back(text.substr(start, i + length - start));
        start = i = i + length;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string_view lineWithoutEnd(std::string_view line) {
    for (std::size_t back = std::min<std::size_t>(3, line.size()); back >= 1; --back) {
        const std::size_t at = line.size() - back;
        if (lineEndLength(line, at) == back) return line.substr(0, at);
    }
    return line;
}

std::string unitSearchPattern(std::string_view fragment) {
    std::string pattern = ".*";
    for (const PatternItem& item : patternItems(fragment)) {
        if (!item.any && item.literal.size() == 1 && std::strchr("\\^$|()[]{}+?*", item.literal[0]) != nullptr)
            pattern += '\\';
        pattern += item.literal;
        if (item.repeated) pattern += '*';
    }
    return pattern;
}

SRCMLHandler::SRCMLHandler(const std::string& srcml_file_path, std::ostream& out) : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.path = srcml_file_path;
    impl.out = &out;
    impl.srcml_root = parseArchive(srcml_file_path);
    impl.ns = {{"src", kSrcNamespace}, {"pos", kPosNamespace}, {"re", kRegexNamespace}};

    impl.xpath.reset(xmlXPathNewContext(impl.srcml_root.get()));
    if (!impl.xpath) throw VelmorError(srcml_file_path + ": cannot set up XPath evaluation");
    impl.xpath->error = Impl::onXPathError;
    impl.xpath->userData = &impl;
    for (const auto& [prefix, uri] : impl.ns) xmlXPathRegisterNs(impl.xpath.get(), asXml(prefix.c_str()), asXml(uri.c_str()));
    xmlXPathRegisterFuncNS(impl.xpath.get(), asXml("match"), asXml(kRegexNamespace), Impl::reMatch);

    {
        XPathObjectPtr all = impl.evaluate("//src:unit");
        if (all->nodesetval) {
            for (int i = 0; i < all->nodesetval->nodeNr; ++i) {
                xmlNode* unit = all->nodesetval->nodeTab[i];
                impl.units.push_back(unit);
                const std::optional<std::string> name = unitFilename(unit);
                if (name) impl.byFilename.try_emplace(*name, unit);
                impl.loweredNames.push_back(lowerAscii(name.value_or("")));
                impl.nameStarts.push_back(impl.allNames.size());
                impl.allNames += impl.loweredNames.back();
                impl.allNames += '\0';
            }
        }
    }
}

SRCMLHandler::~SRCMLHandler() = default;

const std::string& SRCMLHandler::archivePath() const noexcept { return impl_->path; }

std::optional<std::string> SRCMLHandler::unitFilename(Unit unit) {
    if (unit == nullptr) return std::nullopt;
    XmlChars name(xmlGetNoNsProp(unit, asXml("filename")));
    if (!name) return std::nullopt;
    return std::string(asChars(name.get()));
}

std::optional<std::string> SRCMLHandler::unitLanguage(Unit unit) {
    if (unit == nullptr) return std::nullopt;
    XmlChars language(xmlGetNoNsProp(unit, asXml("language")));
    if (!language) return std::nullopt;
    return std::string(asChars(language.get()));
}

std::vector<std::string> SRCMLHandler::selectStrings(const std::string& xpath) const {
    XPathObjectPtr result = impl_->evaluate(xpath);
    std::vector<std::string> values;
    if (result->type != XPATH_NODESET && result->type != XPATH_XSLT_TREE) {
        XmlChars text(xmlXPathCastToString(result.get()));
        values.emplace_back(text ? asChars(text.get()) : "");
        return values;
    }
    if (!result->nodesetval) return values;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        XmlChars text(xmlXPathCastNodeToString(result->nodesetval->nodeTab[i]));
        values.emplace_back(text ? asChars(text.get()) : "");
    }
    return values;
}

SRCMLHandler::Unit SRCMLHandler::findUnitByFilename(const std::string& filename) const {
    const auto it = impl_->byFilename.find(filename);
    return it == impl_->byFilename.end() ? nullptr : it->second;
}

std::vector<std::string> SRCMLHandler::getUnitText(Unit unit) {
    XmlChars text(xmlNodeGetContent(unit));
    return unitTextLines(text ? asChars(text.get()) : "");
}

std::vector<std::string> SRCMLHandler::getFileUnitText(const std::string& xpath) const {
    if (const auto filename = unitStepFilename(xpath)) {
        // The unit such a step selects first is the first unit of that file name.
        const Unit unit = findUnitByFilename(*filename);
        if (unit == nullptr) throw VelmorError(impl_->path + ": the XPath " + xpath + " selects no unit of the archive");
        return getUnitText(unit);
    }
    XPathObjectPtr result = impl_->evaluate(xpath);
    if (result->type != XPATH_NODESET || !result->nodesetval || result->nodesetval->nodeNr == 0)
        throw VelmorError(impl_->path + ": the XPath " + xpath + " selects no unit of the archive");
    XmlChars text(xmlXPathCastNodeToString(result->nodesetval->nodeTab[0]));
    return unitTextLines(text ? asChars(text.get()) : "");
}

// The unit query's predicate, re:match(translate(@filename, 'A..Z', 'a..z'), '.*' + fragment),
// evaluated here over the units gathered once, with the same regular expression the XPath
// function would use: the fragment never enters an XPath expression, and a unit whose name
// lacks a literal part of the fragment is passed over before the expression runs.
std::vector<SRCMLHandler::Unit> SRCMLHandler::queryUnits(std::string_view fragment) const {
    return impl_->selectUnits(fragment, impl_->units.size());
}

SRCMLHandler::Unit SRCMLHandler::findFileUnit(const std::string& project_file_path) const {
    std::string normalised = lowerFull(project_file_path);
    for (char& c : normalised)
        if (c == '\\') c = '/';

    std::vector<std::string_view> components;
    const std::string_view whole(normalised);
    for (std::size_t start = 0;;) {
        const std::size_t slash = whole.find('/', start);
        components.push_back(whole.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }

    std::ostream& out = *impl_->out;
    const auto notFound = [&]() -> Unit {
        out << "Cannot locate srcML unit filename: " << normalised << '\n' << std::flush;
        return nullptr;
    };

    // The fragment is the tail of the normalised path from component `first` on.
    std::size_t first = components.size() - 1;
    const auto fragment = [&] {
        const std::size_t offset = static_cast<std::size_t>(components[first].data() - whole.data());
        return whole.substr(offset);
    };
    // Only whether a query selects none, one or more units matters: two are enough to know.
    std::vector<Unit> selected = impl_->selectUnits(fragment(), 2);
    if (selected.empty()) return notFound();
    while (selected.size() != 1) {
        if (first == 0) return notFound();
        --first;
        selected = impl_->selectUnits(fragment(), 2);
    }
    out << "Found matching srcML unit: " << unitFilename(selected.front()).value_or("") << '\n' << std::flush;
    return selected.front();
}

}  // namespace velmor
