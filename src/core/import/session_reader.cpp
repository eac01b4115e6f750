/*
 * Runs libxml2 on a parsing thread and the caller's Listener on the calling thread, with a
 * Pipeline between them. The SAX callback turns each start tag named in the rules into a Start
 * record and one slot per listed attribute; read() pops the batches in order and presents each
 * record as an Element, which converts values on demand. A parse failure travels in the last batch
 * and is rethrown by read(). When the listener stops, the pipeline is cancelled and the parser
 * notices at its next element, block or push. readRootElement() parses without the pipeline and
 * stops at the first start tag.
 */
#include "import/session_reader.h"

#include "platform.h"
#include "import/session_batches.h"
#include "db/text_values.h"
#include "import/xml_file_input.h"
#include "xml_chars.h"

#include <libxml/SAX2.h>

#include <algorithm>
#include <thread>

namespace velmor::session {

using detail::Batch;
using detail::FileInput;
using detail::ParseState;
using detail::Pipeline;

using xml::asChars;

// The parsing thread: finds the handled elements and copies their attributes into batches.
struct Reader::Parse : ParseState {
    const Reader& reader;
    Pipeline& pipeline;
    std::vector<const xmlChar*> elementNames;  // interned in the parser's dictionary
    // attributeNames[k][j] stands for rules_[k].attributes[j], so j is also the value of the
    // caller's enumerator.
    std::vector<std::vector<const xmlChar*>> attributeNames;
    std::unique_ptr<Batch> batch;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesTotal = 0;

    Parse(const Reader& r, Pipeline& p) : reader(r), pipeline(p), batch(p.take()) {}

    // Has to run before the parse and with the dictionary of the same parser context, or the
    // pointer comparisons in start() would find nothing.
    void intern(xmlDictPtr dict) {
        auto lookup = [dict](const std::string& name) {
            const xmlChar* interned = xmlDictLookup(dict, reinterpret_cast<const xmlChar*>(name.c_str()), -1);
            if (interned == nullptr) throw std::bad_alloc();
            return interned;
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
        // push() has taken the old batch even when it returns false, so a new one is needed for
        // start() and finish() to write to.
        batch = pipeline.take();
        return delivered;
    }

    // The last batch, carrying the reason the parse ended early, or the file's digest.
    void finish(std::exception_ptr error, std::string digest) {
        batch->last = true;
        batch->error = std::move(error);
        batch->digest = std::move(digest);
        // The result does not matter here: a consumer that has left needs no last batch.
        flush();
    }

    void start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbAttributes,
               const xmlChar** attributes) {
        if (prefix != nullptr || uri != nullptr) return;
        // Names come from the parser's dictionary, so a pointer comparison identifies them.
        const auto it = std::find(elementNames.begin(), elementNames.end(), localname);
        if (it == elementNames.end()) return;
        const auto kind = static_cast<std::size_t>(it - elementNames.begin());
        const auto& names = attributeNames[kind];
        const std::size_t wanted = names.size();
        Batch& b = *batch;
        // All listed attributes begin as absent; those the tag does not carry stay so, and
        // textAt() reports them if they are asked for.
        const std::size_t first = b.addSlots(wanted);
        for (std::size_t i = 0; i < static_cast<std::size_t>(nbAttributes); ++i) {
            // libxml2 passes five pointers per attribute: local name, prefix, namespace URI, start
            // and end of the value. Attribute 2 thus begins at index 10. The value has no
            // terminating null, hence the two ends.
            const xmlChar* const* a = attributes + 5 * i;
            if (a[1] != nullptr) continue;  // prefixed: in a namespace
            std::size_t j = i;               // files usually list attributes in a fixed order
            // With the names {a, b, c} and a tag that lists b first, the guess j = 0 fails and the
            // search gives 1. An attribute that is not listed gives j == wanted and is skipped.
            if (j >= wanted || names[j] != a[0]) {
                j = static_cast<std::size_t>(std::find(names.begin(), names.end(), a[0]) - names.begin());
                if (j == wanted) continue;
            }
            b.setValue(first + j, asChars(a[3]), asChars(a[4]));
        }
        // The line is taken now, because the parser will have moved on when the listener sees the
        // element.
        b.starts.push_back({static_cast<int>(kind), xmlSAX2GetLineNumber(ctxt), static_cast<std::uint32_t>(first)});
        // Handing over between elements keeps a record and its slots in the same batch. flush()
        // gives the old batch away, so `b` must not be used after it.
        if (b.full() && !flush()) {
            halted = true;
            xmlStopParser(ctxt);
        }
    }

    static void onStart(void* userData, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int,
                        const xmlChar**, int nbAttributes, int, const xmlChar** attributes) noexcept {
        // The parser was given a ParseState pointer, so the void pointer goes back to that type
        // before the downcast to Parse.
        auto& p = static_cast<Parse&>(*static_cast<ParseState*>(userData));
        // Marking the parse as halted makes FileInput::run() return false instead of reporting the
        // stop as an XML error.
        if (p.pipeline.cancelled()) p.halted = true;
        if (p.stopped()) {
            xmlStopParser(p.ctxt);
            return;
        }
        detail::guardedCallback(p, [&] { p.start(localname, prefix, uri, nbAttributes, attributes); });
    }

    // The body of the parsing thread.
    static void run(Reader& reader, Pipeline& pipeline) noexcept {
        std::exception_ptr error;
        std::string digest;
        try {
            Parse state(reader, pipeline);
            // `state` lives outside this inner block, so its batch, with the elements gathered
            // before a failure, can still be delivered. The FileInput is gone by then, and its
            // reading thread with it.
            try {
                xmlSAXHandler sax = detail::baseHandler();
                sax.startElementNs = &Parse::onStart;
                FileInput input(reader.path_, sax, state, [&state](std::uint64_t done, std::uint64_t total) {
                    state.bytesRead = done;
                    state.bytesTotal = total;
                    return !state.pipeline.cancelled();
                }, true);
                state.intern(input.ctxt()->dict);
                if (input.run()) digest = input.digest();
                // Skipped when run() throws; the last batch then carries the figures the hook
                // stored.
                state.bytesRead = input.done();
                state.bytesTotal = input.total();
            } catch (...) {
                error = std::current_exception();
            }
            state.finish(error, std::move(digest));
        } catch (...) {
            // Out of memory for the last batch: the consumer must still hear of the end.
            try {
                auto last = std::make_unique<Batch>();
                last->last = true;
                last->error = std::current_exception();
                pipeline.push(std::move(last));
            } catch (...) {
                std::terminate();  // the consumer would wait for ever
            }
        }
    }
};

// The attribute values of the element being reported.
struct ElementSlots {
    // `text` is the whole batch's text, while begin and end already point at this element's first
    // slot. With firstValue 6, begin[1] is entry 7 of the batch.
    const char* text;
    const std::uint32_t* begin;
    const std::uint32_t* end;
};

const std::string& Element::name() const noexcept { return reader_.rule(kind_).name; }

void Element::failAt(const std::string& what, int attribute) const {
    std::string message = reader_.path() + ", line " + std::to_string(line_) + ": element " + name();
    if (attribute >= 0)
        message += ", attribute " + reader_.rule(kind_).attributes.at(static_cast<std::size_t>(attribute));
    message += ": ";
    message += what;
    throw VelmorError(message);
}

std::string_view Element::textAt(int index) const {
    // index < the ElementRule's attribute count: the callers name attributes by enumerators of its list.
    const auto i = static_cast<std::size_t>(index);
    const std::uint32_t b = slots_.begin[i];
    if (b == Batch::kAbsentValue) {
        throw VelmorError(reader_.path() + ", line " + std::to_string(line_) + ": element " + name() +
                          " lacks the attribute " + reader_.rule(kind_).attributes.at(i));
    }
    // The view points into the batch, so it must not be kept after the callback: a recycled batch
    // is cleared and refilled. Offsets 10 and 13 give three characters; equal offsets give an
    // empty value, which is not an absent one.
    return std::string_view(slots_.text + b, slots_.end[i] - b);
}

std::int64_t Element::integerAt(int index) const {
    const std::string_view value = textAt(index);
    if (auto n = values::parseInteger(value)) return *n;
    failAt(values::quote(value) + " is not an integer", index);
}

double Element::realAt(int index) const {
    const std::string_view value = textAt(index);
    if (auto d = values::parseReal(value)) return *d;
    failAt(values::quote(value) + " is not a number", index);
}

std::optional<double> Element::realOrEmptyAt(int index) const {
    // An absent attribute still throws, from textAt(); nullopt stands for a value that is present
    // and empty.
    if (textAt(index).empty()) return std::nullopt;
    return realAt(index);
}

Reader::Reader(std::string path, std::vector<ElementRule> rules) : path_(std::move(path)), rules_(std::move(rules)) {}

Reader::~Reader() = default;

bool Reader::read(Listener& listener) {
    // A second read() that fails or is stopped must not leave the digest of the first.
    digest_.clear();
    Pipeline pipeline;
    std::thread parser([this, &pipeline] { Parse::run(*this, pipeline); });
    // However this ends, the parsing thread is told to stop and is waited for.
    struct Join {
        Pipeline& pipeline;
        std::thread& thread;
        ~Join() {
            // Cancelling comes first: the parsing thread may be waiting in push() on a full queue,
            // and the join would then never return. The pipeline is declared before the thread and
            // this guard, so it outlives both.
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
            // The digest is stored after this call, so a listener that refuses even the last block
            // leaves it empty.
            if (!listener.block(batch->bytesRead, batch->bytesTotal)) return false;
            digest_ = std::move(batch->digest);
            return true;
        }
        if (!listener.block(batch->bytesRead, batch->bytesTotal)) return false;
        // Given back after the elements and the block call, since the parsing thread may clear and
        // refill it at once.
        pipeline.recycle(std::move(batch));
    }
}

namespace {

struct RootState : ParseState {
    std::optional<RootElement> root;

    static void onStart(void* userData, const xmlChar* localname, const xmlChar*, const xmlChar* uri, int,
                        const xmlChar**, int, int, const xmlChar**) noexcept {
        auto& s = static_cast<RootState&>(*static_cast<ParseState*>(userData));
        // The first start tag wins; a later call changes nothing and goes straight to the stop.
        if (!s.root && !s.stopped())
            detail::guardedCallback(s, [&] { s.root = RootElement{asChars(localname), uri != nullptr}; });
        xmlStopParser(s.ctxt);
    }
};

}  // namespace

RootElement readRootElement(const std::string& path) {
    xmlSAXHandler sax = detail::baseHandler();
    sax.startElementNs = &RootState::onStart;
    RootState state;
    // With no digest wanted, run() does not read the rest of the file after the parser has
    // stopped.
    FileInput input(path, sax, state, {}, false);
    input.run();
    if (!state.root) throw VelmorError(path + ": not well-formed XML: the file has no root element");
    return *state.root;
}

}  // namespace velmor::session
