// Where the failures of one libxml2 parse go: the parser's own errors through a
// structured handler (so libxml2 never prints), and exceptions of our callbacks, which
// are caught inside each callback and kept, since none may unwind through libxml2's C
// frames. The parse's owner turns what was kept into its error after the parse.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <exception>
#include <optional>
#include <string>

namespace velmor::session::detail {

// What a parse learned about why it stopped: the first parser error, the first failure
// of one of our callbacks, or the caller's request to stop.
struct ParseState {
    xmlParserCtxtPtr ctxt = nullptr;
    std::string path;
    std::optional<std::string> xmlError;
    int xmlErrorLine = 0;
    std::exception_ptr failure;
    bool halted = false;  // the caller asked to stop reading

    bool stopped() const noexcept { return xmlError || failure || halted; }
    // Keeps the first failure of a callback.
    void fail(std::exception_ptr error) noexcept {
        if (!failure) failure = std::move(error);
    }
};

// Runs `body` inside a libxml2 callback that may stop the parser (an element or a
// declaration callback; not the input's read callback, which runs while libxml2 fills
// its buffer). An exception of `body` is kept in `state` and stops the parser.
template <typename Body>
void guardedCallback(ParseState& state, Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        state.fail(std::current_exception());
        if (state.ctxt) xmlStopParser(state.ctxt);
    }
}

// libxml2's structured error handler; `userData` is the ParseState. Warnings do not stop
// the reading; any error does. The parser is not halted from here (an error may be raised
// while the input buffer is being filled, which halting frees): the next element start
// halts it, and reads return end of file.
void onXmlError(void* userData, xmlErrorPtr error) noexcept;

// Routes the libxml2 errors of this thread to onXmlError for `state` while it lives.
class ScopedErrorHandler {
public:
    explicit ScopedErrorHandler(ParseState* state);
    ~ScopedErrorHandler();
    ScopedErrorHandler(const ScopedErrorHandler&) = delete;
    ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

private:
    xmlStructuredErrorFunc previous_;
    void* previousContext_;
};

// The error the parse ended with, as the caller reports it: "<path>[, line <n>]: <what>".
std::string describeXmlError(const ParseState& state);

}  // namespace velmor::session::detail
