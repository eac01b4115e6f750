#include "session_reader.h"

#include "platform.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/globals.h>
#include <libxml/xmlerror.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

namespace velmor::session {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Overflow and underflow of a decimal text, read the way strtod reads it, independent of
// the process's locale (a window toolkit may have set a decimal comma).
double readOutOfRange(std::string_view digits) {
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(digits);
    return strtod_l(copy.c_str(), nullptr, cLocale);
}

// A value shown in an error message: quoted, and cut short when it is long.
std::string quote(std::string_view value) {
    constexpr std::size_t kShown = 60;
    std::string out = "\"";
    if (value.size() > kShown) {
        out.append(value.substr(0, kShown));
        out += "...";
    } else {
        out.append(value);
    }
    out += '"';
    return out;
}

const char* asChars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

struct CtxtFree {
    void operator()(xmlParserCtxt* c) const noexcept { xmlFreeParserCtxt(c); }
};
using CtxtPtr = std::unique_ptr<xmlParserCtxt, CtxtFree>;

// State every parse shares: the first parser error and the first failure of a callback.
struct ParseState {
    xmlParserCtxtPtr ctxt = nullptr;
    std::string path;
    std::optional<std::string> xmlError;
    int xmlErrorLine = 0;
    std::exception_ptr failure;
    bool halted = false;  // the caller asked to stop reading

    bool stopped() const noexcept { return xmlError || failure || halted; }
};

// libxml2 reports through here instead of standard error. Warnings do not stop the
// reading; any error does, namespace errors included (an element with an undeclared
// prefix would otherwise reach us looking like a plain name). The parser is not halted
// from here, since an error may be raised while its input buffer is being filled, which
// halting frees: the next element start halts it, and reads return end of file.
void onXmlError(void* userData, xmlErrorPtr error) {
    auto& state = *static_cast<ParseState*>(userData);
    if (error == nullptr || error->level < XML_ERR_ERROR || state.xmlError) return;
    std::string message = error->message ? error->message : "unknown parser error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if ((error->code == XML_ERR_UNDECLARED_ENTITY || error->code == XML_WAR_UNDECLARED_ENTITY) && error->str1) {
        message = std::string("the entity reference &") + error->str1 +
                  "; is not accepted: a session file may use only the five predefined entities and "
                  "character references (entity declarations are not read)";
    } else {
        message = "not well-formed XML: " + message;
    }
    state.xmlError = std::move(message);
    state.xmlErrorLine = error->line;
}

// Routes the errors of this thread to onXmlError while it lives.
class ScopedErrorHandler {
public:
    explicit ScopedErrorHandler(ParseState* state)
        : previous_(xmlStructuredError), previousContext_(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(state, onXmlError);
    }
    ~ScopedErrorHandler() { xmlSetStructuredErrorFunc(previousContext_, previous_); }
    ScopedErrorHandler(const ScopedErrorHandler&) = delete;
    ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

private:
    xmlStructuredErrorFunc previous_;
    void* previousContext_;
};

xmlSAXHandler baseHandler() {
    // Only element starts are of interest. No entity, DTD or resolver callback is set,
    // so declarations in the file are not kept and nothing outside the file is loaded.
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.serror = onXmlError;
    return sax;
}

// One parse of a file: libxml2 pulls the bytes as it needs them, the way it reads a file
// of its own, and the caller hears how far it got after each block read.
class FileParse {
public:
    // Called with (done, total); returning false stops the parse. May throw.
    using Hook = std::function<bool(std::uint64_t, std::uint64_t)>;

    FileParse(const std::string& path, xmlSAXHandler& sax, ParseState& state, Hook hook)
        : state_(state), hook_(std::move(hook)) {
        initLibxml();
        state_.path = path;
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw VelmorError("cannot read " + path + ": " + std::strerror(errno));
        struct stat st {};
        if (fstat(fd_, &st) == 0) total_ = static_cast<std::uint64_t>(st.st_size);
        // The context takes over the descriptor: onClose closes it, also when creation fails.
        ctxt_.reset(xmlCreateIOParserCtxt(&sax, &state_, &FileParse::onRead, &FileParse::onClose, this,
                                          XML_CHAR_ENCODING_NONE));
        if (!ctxt_) throw VelmorError("cannot read " + path + ": the XML parser could not be started");
        state_.ctxt = ctxt_.get();
        xmlCtxtUseOptions(ctxt_.get(), XML_PARSE_NONET);
    }
    ~FileParse() {
        ctxt_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    FileParse(const FileParse&) = delete;
    FileParse& operator=(const FileParse&) = delete;

    xmlParserCtxtPtr ctxt() const noexcept { return ctxt_.get(); }
    std::uint64_t done() const noexcept { return done_; }
    std::uint64_t total() const noexcept { return std::max(total_, done_); }

    // Parses the file. False when the hook stopped it; throws for read and parser errors
    // and for failures of the callbacks.
    bool run() {
        {
            // Errors raised without the parser context (a failed read) use the thread's handler.
            ScopedErrorHandler scoped(&state_);
            xmlParseDocument(ctxt_.get());
        }
        if (state_.failure) std::rethrow_exception(state_.failure);
        if (readError_ != 0) throw VelmorError("cannot read " + state_.path + ": " + std::strerror(readError_));
        if (state_.halted) return false;
        if (state_.xmlError) {
            std::string where = state_.path;
            if (state_.xmlErrorLine > 0) where += ", line " + std::to_string(state_.xmlErrorLine);
            throw VelmorError(where + ": " + *state_.xmlError);
        }
        if (!ctxt_->wellFormed) throw VelmorError(state_.path + ": not well-formed XML");
        return true;
    }

private:
    static constexpr std::size_t kBlockSize = 1 << 20;

    // Never halts the parser: this runs while libxml2 fills its input buffer, which halting
    // would free under it. A stop shows as the end of the file instead.
    static int onRead(void* context, char* buffer, int len) {
        auto& self = *static_cast<FileParse*>(context);
        if (self.state_.stopped()) return 0;
        if (self.pos_ == self.end_ && !self.refill()) return self.readError_ != 0 ? -1 : 0;
        const std::size_t n = std::min(static_cast<std::size_t>(len), self.end_ - self.pos_);
        std::memcpy(buffer, self.block_.data() + self.pos_, n);
        self.pos_ += n;
        return static_cast<int>(n);
    }

    // Reads the next block (libxml2 asks for a few kilobytes at a time, too little for a
    // system call each) and tells the hook. False at the end of the file, on a read error
    // and when the reading is to stop.
    bool refill() {
        ssize_t n;
        do {
            n = ::read(fd_, block_.data(), block_.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            readError_ = errno;
            return false;
        }
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        done_ += static_cast<std::uint64_t>(n);
        if (hook_) {
            try {
                if (!hook_(done_, total())) state_.halted = true;
            } catch (...) {
                state_.failure = std::current_exception();
            }
        }
        return n > 0 && !state_.stopped();
    }

    static int onClose(void* context) {
        auto& self = *static_cast<FileParse*>(context);
        if (self.fd_ >= 0) ::close(self.fd_);
        self.fd_ = -1;
        return 0;
    }

    ParseState& state_;
    Hook hook_;
    int fd_ = -1;
    CtxtPtr ctxt_;
    std::vector<char> block_ = std::vector<char>(kBlockSize);
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    int readError_ = 0;
};

}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = trim(text);
    // from_chars takes a "-" but no "+"; a sign is followed by a digit in either case.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    const std::size_t firstDigit = (!plus && !text.empty() && text.front() == '-') ? 1 : 0;
    if (text.size() <= firstDigit || !isDigit(text[firstDigit])) return std::nullopt;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parseReal(std::string_view text) {
    text = trim(text);
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    if (equalsIgnoringCase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    if (equalsIgnoringCase(body, "inf") || equalsIgnoringCase(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // Only digits and a point may begin the number: from_chars alone would take "nan(1)" and "infx"-like forms.
    if (!isDigit(body.front()) && body.front() != '.') return std::nullopt;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ptr != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range)
        value = readOutOfRange(body);
    else if (ec != std::errc{})
        return std::nullopt;
    return negative ? -value : value;
}

// The attributes of the element being reported, by the index of its spec's list.
struct ElementSlots {
    std::vector<const xmlChar*> names;  // interned in the parser's dictionary
    std::vector<const xmlChar*> begin;
    std::vector<const xmlChar*> end;
    std::vector<std::string> resolved;  // values that held character references
};

const std::string& Element::name() const noexcept { return reader_.spec(kind_).name; }

std::string Element::describe(const std::string& what, int attribute) const {
    std::string out = reader_.path() + ", line " + std::to_string(line_) + ": element " + name();
    if (attribute >= 0) out += ", attribute " + reader_.spec(kind_).attributes.at(static_cast<std::size_t>(attribute));
    out += ": ";
    out += what;
    return out;
}

void Element::fail(const std::string& what, int attribute) const { throw VelmorError(describe(what, attribute)); }

std::string_view Element::text(int index) const {
    const auto i = static_cast<std::size_t>(index);
    const xmlChar* b = slots_.begin[i];  // index < the spec's attribute count, as the callers' constants
    if (b == nullptr) {
        throw VelmorError(reader_.path() + ", line " + std::to_string(line_) + ": element " + name() +
                          " lacks the attribute " + reader_.spec(kind_).attributes.at(i));
    }
    std::string_view value(asChars(b), static_cast<std::size_t>(slots_.end[i] - b));
    // Without entity substitution libxml2 hands over an ampersand as the reference "&#38;"
    // (every other predefined entity and character reference arrives resolved). Values are
    // short: a plain loop beats a call to memchr.
    bool hasReference = false;
    for (const char c : value) hasReference |= (c == '&');
    if (!hasReference) return value;
    std::string& out = slots_.resolved[i];
    out.clear();
    constexpr std::string_view kAmp = "&#38;";
    for (std::size_t pos = 0; pos < value.size();) {
        if (value.compare(pos, kAmp.size(), kAmp) == 0) {
            out.push_back('&');
            pos += kAmp.size();
        } else {
            out.push_back(value[pos++]);
        }
    }
    return out;
}

std::int64_t Element::integer(int index) const {
    const std::string_view value = text(index);
    if (auto n = parseInteger(value)) return *n;
    fail(quote(value) + " is not an integer", index);
}

double Element::real(int index) const {
    const std::string_view value = text(index);
    if (auto d = parseReal(value)) return *d;
    fail(quote(value) + " is not a number", index);
}

std::optional<double> Element::realOrEmpty(int index) const {
    if (text(index).empty()) return std::nullopt;
    return real(index);
}

struct Reader::Parse : ParseState {
    Reader& reader;
    Listener& listener;
    std::vector<const xmlChar*> elementNames;
    std::vector<ElementSlots> slots;

    Parse(Reader& r, Listener& l) : reader(r), listener(l) {}

    void intern() {
        xmlDictPtr dict = ctxt->dict;
        for (const auto& spec : reader.specs_) {
            elementNames.push_back(xmlDictLookup(dict, reinterpret_cast<const xmlChar*>(spec.name.c_str()), -1));
            ElementSlots s;
            for (const auto& a : spec.attributes)
                s.names.push_back(xmlDictLookup(dict, reinterpret_cast<const xmlChar*>(a.c_str()), -1));
            s.begin.assign(s.names.size(), nullptr);
            s.end.assign(s.names.size(), nullptr);
            s.resolved.resize(s.names.size());
            slots.push_back(std::move(s));
        }
    }

    static void onStart(void* userData, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                        int, const xmlChar**, int nbAttributes, int, const xmlChar** attributes) {
        auto& p = static_cast<Parse&>(*static_cast<ParseState*>(userData));
        if (p.stopped()) {
            xmlStopParser(p.ctxt);
            return;
        }
        if (prefix != nullptr || uri != nullptr) return;
        // Names come from the parser's dictionary, so a pointer comparison identifies them.
        const auto it = std::find(p.elementNames.begin(), p.elementNames.end(), localname);
        if (it == p.elementNames.end()) return;
        const int kind = static_cast<int>(it - p.elementNames.begin());
        auto& s = p.slots[static_cast<std::size_t>(kind)];
        std::fill(s.begin.begin(), s.begin.end(), nullptr);
        const std::size_t wanted = s.names.size();
        for (std::size_t i = 0; i < static_cast<std::size_t>(nbAttributes); ++i) {
            const xmlChar* const* a = attributes + 5 * i;
            if (a[1] != nullptr) continue;  // prefixed: in a namespace
            std::size_t j = i;               // files usually list attributes in a fixed order
            if (j >= wanted || s.names[j] != a[0]) {
                j = static_cast<std::size_t>(std::find(s.names.begin(), s.names.end(), a[0]) - s.names.begin());
                if (j == wanted) continue;
            }
            s.begin[j] = a[3];
            s.end[j] = a[4];
        }
        try {
            p.listener.element(Element(p.reader, kind, xmlSAX2GetLineNumber(p.ctxt), s));
        } catch (...) {
            p.failure = std::current_exception();
            xmlStopParser(p.ctxt);
        }
    }
};

Reader::Reader(std::string path, std::vector<ElementSpec> specs) : path_(std::move(path)), specs_(std::move(specs)) {}

Reader::~Reader() = default;

bool Reader::read(Listener& listener) {
    xmlSAXHandler sax = baseHandler();
    sax.startElementNs = &Parse::onStart;
    Parse state(*this, listener);
    FileParse parse(path_, sax, state, [&](std::uint64_t done, std::uint64_t total) {
        return listener.block(done, total);
    });
    state.intern();
    if (!parse.run()) return false;
    return listener.block(parse.done(), parse.total());
}

namespace {

struct RootState : ParseState {
    std::optional<RootElement> root;

    static void onStart(void* userData, const xmlChar* localname, const xmlChar*, const xmlChar* uri, int,
                        const xmlChar**, int, int, const xmlChar**) {
        auto& s = static_cast<RootState&>(*static_cast<ParseState*>(userData));
        if (s.root || s.stopped()) {
            xmlStopParser(s.ctxt);
            return;
        }
        s.root = RootElement{asChars(localname), uri != nullptr};
        xmlStopParser(s.ctxt);
    }
};

}  // namespace

RootElement readRootElement(const std::string& path) {
    xmlSAXHandler sax = baseHandler();
    sax.startElementNs = &RootState::onStart;
    RootState state;
    FileParse parse(path, sax, state, {});
    parse.run();
    if (!state.root) throw VelmorError(path + ": not well-formed XML: the file has no root element");
    return *state.root;
}

}  // namespace velmor::session
