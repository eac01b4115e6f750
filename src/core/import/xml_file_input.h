// One libxml2 parse of a session file, reading it ourselves: the file is opened only when
// it is a regular file and read by a BlockReader, whose blocks have passed the attribute
// guard and the SHA-1 digest before the parser gets them. The caller hears how far the
// reading got after each block.
#pragma once

#include "import/file_blocks.h"
#include "platform.h"
#include "xml_errors.h"

#include <libxml/parser.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::session::detail {

// A SAX2 handler that reports errors to onXmlError, refuses attribute defaults declared by
// the file and does nothing else: no entity, DTD or resolver callback is set, so
// declarations in the file are not kept and nothing outside the file is loaded.
xmlSAXHandler baseHandler();

class FileInput {
public:
    // Called with (bytes read, file size) after each block; returning false stops the
    // parse. It runs inside libxml2's read callback: an exception stops the parse too.
    using Hook = std::function<bool(std::uint64_t, std::uint64_t)>;

    // Opens the file (VelmorError when it cannot be read or is no regular file), starts
    // reading it ahead and sets up the parser with `sax`, whose callbacks get `state` as
    // their user data. With `digest`, the bytes are digested as they are read.
    FileInput(const std::string& path, xmlSAXHandler& sax, ParseState& state, Hook hook, bool digest);
    ~FileInput();
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    xmlParserCtxtPtr ctxt() const noexcept { return ctxt_.get(); }
    std::uint64_t done() const noexcept { return done_; }
    std::uint64_t total() const noexcept { return std::max(total_, done_); }

    // Parses the file. False when the hook or a callback's halt stopped it; throws
    // VelmorError for read and parser errors and for refusals of the attribute guard, and
    // rethrows the failures of the callbacks.
    bool run();

    // The SHA-1 of all the file's bytes, once run() has returned true; empty otherwise.
    const std::string& digest() const noexcept { return digest_; }

private:
    static int onRead(void* context, char* buffer, int len) noexcept;
    static int onClose(void* context) noexcept;
    bool refill();

    struct CtxtFree {
        void operator()(xmlParserCtxt* c) const noexcept { xmlFreeParserCtxt(c); }
    };

    std::string path_;
    ParseState& state_;
    Hook hook_;
    platform::FileDescriptor fd_;
    bool digesting_;
    std::uint64_t total_ = 0;
    std::unique_ptr<BlockReader> blocks_;  // reads fd_, which outlives it
    std::string digest_;
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt_;
    std::string_view block_;  // the block being parsed
    std::size_t pos_ = 0;
    std::uint64_t done_ = 0;
    bool atEnd_ = false;
};

}  // namespace velmor::session::detail
