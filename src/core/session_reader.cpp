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
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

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
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(digits);
    return cLocale ? strtod_l(copy.c_str(), nullptr, cLocale) : std::strtod(copy.c_str(), nullptr);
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
        if (state_.xmlError && !state_.halted) {
            std::string where = state_.path;
            if (state_.xmlErrorLine > 0) where += ", line " + std::to_string(state_.xmlErrorLine);
            throw VelmorError(where + ": " + *state_.xmlError);
        }
        if (state_.halted) return false;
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

// --- Hand-over of element starts from the parsing thread to the reading one ---

namespace {

constexpr std::uint32_t kAbsentValue = std::numeric_limits<std::uint32_t>::max();
// A batch is handed over at this many elements or this much attribute text, whichever
// comes first; with kQueueDepth batches in the queue the memory stays small and flat.
constexpr std::size_t kBatchElements = 512;
constexpr std::size_t kBatchText = 256 * 1024;
constexpr std::size_t kQueueDepth = 4;

// Element starts with their attribute values, copied out of the parser's buffers.
struct Batch {
    struct Start {
        int kind;
        int line;
        std::uint32_t firstValue;  // index into begin/end of its first listed attribute
    };
    std::vector<Start> starts;
    std::vector<std::uint32_t> begin;  // offset into text, or kAbsentValue
    std::vector<std::uint32_t> end;
    std::string text;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesTotal = 0;
    bool last = false;             // nothing follows: the end of the file, or `error`
    std::exception_ptr error;      // why the parse stopped

    void clear() {
        starts.clear();
        begin.clear();
        end.clear();
        text.clear();
        last = false;
        error = nullptr;
    }
    bool full() const noexcept { return starts.size() >= kBatchElements || text.size() >= kBatchText; }
};

// A bounded queue of batches between one producer (the parsing thread) and one consumer.
class Pipeline {
public:
    // A cleared batch to fill.
    std::unique_ptr<Batch> take() {
        std::lock_guard lock(mutex_);
        if (spare_.empty()) return std::make_unique<Batch>();
        auto b = std::move(spare_.back());
        spare_.pop_back();
        b->clear();
        return b;
    }
    // Queues a batch, waiting while the queue is full. False once the consumer has left.
    bool push(std::unique_ptr<Batch> batch) {
        std::unique_lock lock(mutex_);
        notFull_.wait(lock, [&] { return queue_.size() < kQueueDepth || cancelled_; });
        if (cancelled_) return false;
        queue_.push_back(std::move(batch));
        notEmpty_.notify_one();
        return true;
    }
    std::unique_ptr<Batch> pop() {
        std::unique_lock lock(mutex_);
        notEmpty_.wait(lock, [&] { return !queue_.empty(); });
        auto b = std::move(queue_.front());
        queue_.pop_front();
        notFull_.notify_one();
        return b;
    }
    void recycle(std::unique_ptr<Batch> batch) {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(batch));
    }
    // The consumer leaves: the producer stops at its next element or block.
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        flag_.store(true, std::memory_order_relaxed);
        notFull_.notify_all();
    }
    bool cancelled() const noexcept { return flag_.load(std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<std::unique_ptr<Batch>> queue_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool cancelled_ = false;
    std::atomic<bool> flag_{false};
};

// Appends an attribute value, resolving the "&#38;" that libxml2 leaves for an ampersand
// when it does not substitute entities (every other predefined entity and character
// reference arrives resolved).
void appendValue(std::string& out, const char* b, const char* e) {
    const char* amp = static_cast<const char*>(std::memchr(b, '&', static_cast<std::size_t>(e - b)));
    if (amp == nullptr) {
        out.append(b, static_cast<std::size_t>(e - b));
        return;
    }
    constexpr std::string_view kAmp = "&#38;";
    while (b < e) {
        if (static_cast<std::size_t>(e - b) >= kAmp.size() && std::string_view(b, kAmp.size()) == kAmp) {
            out.push_back('&');
            b += kAmp.size();
        } else {
            out.push_back(*b++);
        }
    }
}

}  // namespace

// The parsing thread: finds the handled elements and copies their attributes into batches.
struct Reader::Parse : ParseState {
    const Reader& reader;
    Pipeline& pipeline;
    std::vector<const xmlChar*> elementNames;           // interned in the parser's dictionary
    std::vector<std::vector<const xmlChar*>> attributeNames;
    std::unique_ptr<Batch> batch;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesTotal = 0;

    Parse(const Reader& r, Pipeline& p) : reader(r), pipeline(p), batch(p.take()) {}

    void intern(xmlDictPtr dict) {
        auto lookup = [dict](const std::string& name) {
            return xmlDictLookup(dict, reinterpret_cast<const xmlChar*>(name.c_str()), -1);
        };
        for (const auto& rule : reader.rules_) {
            elementNames.push_back(lookup(rule.name));
            std::vector<const xmlChar*> names;
            for (const auto& a : rule.attributes) names.push_back(lookup(a));
            attributeNames.push_back(std::move(names));
        }
    }

    // Hands the batch over; false when the consumer has left.
    bool flush() {
        batch->bytesRead = bytesRead;
        batch->bytesTotal = bytesTotal;
        const bool delivered = pipeline.push(std::move(batch));
        batch = pipeline.take();
        return delivered;
    }

    // The last batch, carrying the reason the parse ended early, if any.
    void finish(std::exception_ptr error) {
        batch->last = true;
        batch->error = std::move(error);
        flush();
    }

    static void onStart(void* userData, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                        int, const xmlChar**, int nbAttributes, int, const xmlChar** attributes) {
        auto& p = static_cast<Parse&>(*static_cast<ParseState*>(userData));
        if (p.pipeline.cancelled()) p.halted = true;
        if (p.stopped()) {
            xmlStopParser(p.ctxt);
            return;
        }
        if (prefix != nullptr || uri != nullptr) return;
        // Names come from the parser's dictionary, so a pointer comparison identifies them.
        const auto it = std::find(p.elementNames.begin(), p.elementNames.end(), localname);
        if (it == p.elementNames.end()) return;
        const auto kind = static_cast<std::size_t>(it - p.elementNames.begin());
        const auto& names = p.attributeNames[kind];
        const std::size_t wanted = names.size();
        try {
            Batch& b = *p.batch;
            const std::size_t first = b.begin.size();
            b.begin.resize(first + wanted, kAbsentValue);
            b.end.resize(first + wanted, 0);
            for (std::size_t i = 0; i < static_cast<std::size_t>(nbAttributes); ++i) {
                const xmlChar* const* a = attributes + 5 * i;
                if (a[1] != nullptr) continue;  // prefixed: in a namespace
                std::size_t j = i;               // files usually list attributes in a fixed order
                if (j >= wanted || names[j] != a[0]) {
                    j = static_cast<std::size_t>(std::find(names.begin(), names.end(), a[0]) - names.begin());
                    if (j == wanted) continue;
                }
                b.begin[first + j] = static_cast<std::uint32_t>(b.text.size());
                appendValue(b.text, asChars(a[3]), asChars(a[4]));
                b.end[first + j] = static_cast<std::uint32_t>(b.text.size());
            }
            b.starts.push_back({static_cast<int>(kind), xmlSAX2GetLineNumber(p.ctxt), static_cast<std::uint32_t>(first)});
            if (b.full() && !p.flush()) {
                p.halted = true;
                xmlStopParser(p.ctxt);
            }
        } catch (...) {
            p.failure = std::current_exception();
            xmlStopParser(p.ctxt);
        }
    }

    // The body of the parsing thread.
    static void run(const Reader& reader, Pipeline& pipeline) noexcept {
        std::exception_ptr error;
        try {
            Parse state(reader, pipeline);
            try {
                xmlSAXHandler sax = baseHandler();
                sax.startElementNs = &Parse::onStart;
                FileParse parse(reader.path_, sax, state, [&state](std::uint64_t done, std::uint64_t total) {
                    state.bytesRead = done;
                    state.bytesTotal = total;
                    return !state.pipeline.cancelled();
                });
                state.intern(parse.ctxt()->dict);
                parse.run();
                state.bytesRead = parse.done();
                state.bytesTotal = parse.total();
            } catch (...) {
                error = std::current_exception();
            }
            state.finish(error);
        } catch (...) {
            // Out of memory for the last batch: the consumer must still hear of the end.
            auto last = std::make_unique<Batch>();
            last->last = true;
            last->error = std::current_exception();
            pipeline.push(std::move(last));
        }
    }
};

// The attribute values of the element being reported.
struct ElementSlots {
    const char* text;
    const std::uint32_t* begin;
    const std::uint32_t* end;
};

const std::string& Element::name() const noexcept { return reader_.rule(kind_).name; }

void Element::fail(const std::string& what, int attribute) const {
    std::string message = reader_.path() + ", line " + std::to_string(line_) + ": element " + name();
    if (attribute >= 0)
        message += ", attribute " + reader_.rule(kind_).attributes.at(static_cast<std::size_t>(attribute));
    message += ": ";
    message += what;
    throw VelmorError(message);
}

std::string_view Element::text(int index) const {
    // index < the ElementRule's attribute count: the callers name attributes by constant positions.
    const auto i = static_cast<std::size_t>(index);
    const std::uint32_t b = slots_.begin[i];
    if (b == kAbsentValue) {
        throw VelmorError(reader_.path() + ", line " + std::to_string(line_) + ": element " + name() +
                          " lacks the attribute " + reader_.rule(kind_).attributes.at(i));
    }
    return std::string_view(slots_.text + b, slots_.end[i] - b);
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

Reader::Reader(std::string path, std::vector<ElementRule> rules) : path_(std::move(path)), rules_(std::move(rules)) {}

Reader::~Reader() = default;

bool Reader::read(Listener& listener) {
    initLibxml();
    Pipeline pipeline;
    std::thread parser([this, &pipeline] { Parse::run(*this, pipeline); });
    // However this ends, the parsing thread is told to stop and is waited for.
    struct Join {
        Pipeline& pipeline;
        std::thread& thread;
        ~Join() {
            pipeline.cancel();
            thread.join();
        }
    } join{pipeline, parser};

    for (;;) {
        std::unique_ptr<Batch> batch = pipeline.pop();
        for (const Batch::Start& s : batch->starts) {
            const ElementSlots slots{batch->text.data(), batch->begin.data() + s.firstValue,
                                     batch->end.data() + s.firstValue};
            listener.element(Element(*this, s.kind, s.line, slots));
        }
        if (batch->last) {
            if (batch->error) std::rethrow_exception(batch->error);
            return listener.block(batch->bytesRead, batch->bytesTotal);
        }
        if (!listener.block(batch->bytesRead, batch->bytesTotal)) return false;
        pipeline.recycle(std::move(batch));
    }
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
