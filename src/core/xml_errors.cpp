/*
 * Keeps the first libxml2 error of a parse as text in the ParseState and words it for the caller
 * afterwards. While a ScopedErrorHandler lives, errors of the thread reach onXmlError, which
 * stores message and line; describeXmlError adds the path once the parse has ended.
 */
#include "xml_errors.h"

#include "db/text_values.h"

#include <libxml/globals.h>

namespace velmor::session::detail {

namespace {

// libxml2's messages may repeat a name or a value from the file, which can be very long.
constexpr std::size_t kMaxQuotedMessage = 300;
constexpr std::size_t kMaxQuotedName = 60;

std::string messageFor(const xmlError& error) {
    // Without str1 there is no name to quote, so the general wording below serves.
    if ((error.code == XML_ERR_UNDECLARED_ENTITY || error.code == XML_WAR_UNDECLARED_ENTITY) && error.str1) {
        return "the entity reference &" + values::shorten(error.str1, kMaxQuotedName) +
               "; is not accepted: a session file may use only the five predefined entities and "
               "character references (entity declarations are not read)";
    }
    // Trailing newlines and spaces are trimmed because the text goes into a one-line report.
    std::string message = error.message ? values::shorten(error.message, kMaxQuotedMessage) : "unknown parser error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return "not well-formed XML: " + message;
}

}  // namespace

void onXmlError(void* userData, xmlErrorPtr error) noexcept {
    auto& state = *static_cast<ParseState*>(userData);
    // Later errors are dropped, so the report names the first one.
    if (error == nullptr || error->level < XML_ERR_ERROR || state.xmlError) return;
    try {
        // If this throws, xmlError stays empty and the kept failure makes stopped() true instead.
        state.xmlError = messageFor(*error);
        state.xmlErrorLine = error->line;
    } catch (...) {
        // Out of memory for the message: the parse must still stop, with that failure.
        state.fail(std::current_exception());
    }
}

ScopedErrorHandler::ScopedErrorHandler(ParseState* state)
    : previous_(xmlStructuredError), previousContext_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(state, onXmlError);
}

// Scopes must end in reverse order of their creation, or a stale handler is put back.
ScopedErrorHandler::~ScopedErrorHandler() { xmlSetStructuredErrorFunc(previousContext_, previous_); }

std::string describeXmlError(const ParseState& state) {
    std::string where = state.path;
    if (state.xmlErrorLine > 0) where += ", line " + std::to_string(state.xmlErrorLine);
    return where + ": " + state.xmlError.value_or("not well-formed XML");
}

}  // namespace velmor::session::detail
