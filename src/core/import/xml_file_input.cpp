#include "import/xml_file_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace velmor::session::detail {

namespace {

void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

xmlSAXHandler baseHandler() {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.serror = onXmlError;
    sax.attributeDecl = onAttributeDecl;
    return sax;
}

FileInput::FileInput(const std::string& path, xmlSAXHandler& sax, ParseState& state, Hook hook, bool digest)
    : path_(path), state_(state), hook_(std::move(hook)), fd_(platform::openRegularFile(path)), digesting_(digest) {
    initLibxml();
    state_.path = path;
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0) total_ = static_cast<std::uint64_t>(st.st_size);
    blocks_ = std::make_unique<BlockReader>(path, fd_, total_, digest);
    ctxt_.reset(xmlCreateIOParserCtxt(&sax, &state_, &FileInput::onRead, &FileInput::onClose, this,
                                      XML_CHAR_ENCODING_NONE));
    if (!ctxt_) throw VelmorError("cannot read " + path + ": the XML parser could not be started");
    state_.ctxt = ctxt_.get();
    xmlCtxtUseOptions(ctxt_.get(), XML_PARSE_NONET);
}

FileInput::~FileInput() {
    ctxt_.reset();
    blocks_.reset();  // before the descriptor it reads closes
}

bool FileInput::run() {
    {
        // Errors raised without the parser context (a failed read) use the thread's handler.
        ScopedErrorHandler scoped(&state_);
        xmlParseDocument(ctxt_.get());
    }
    if (state_.failure) std::rethrow_exception(state_.failure);
    if (state_.xmlError && !state_.halted) throw VelmorError(describeXmlError(state_));
    if (state_.halted) return false;
    if (!ctxt_->wellFormed) throw VelmorError(path_ + ": not well-formed XML");
    // libxml2 reads up to the end of a well-formed file; should it ever stop short, the
    // rest is read here, so that the digest is always the whole file's.
    if (digesting_) {
        while (!atEnd_) atEnd_ = blocks_->next().empty();
        digest_ = blocks_->digest();
    }
    return true;
}

// Never halts the parser: this runs while libxml2 fills its input buffer, which halting
// would free under it. A stop shows as the end of the file instead.
int FileInput::onRead(void* context, char* buffer, int len) noexcept {
    auto& self = *static_cast<FileInput*>(context);
    if (self.state_.stopped()) return 0;
    if (self.pos_ == self.block_.size() && !self.refill()) return 0;
    const std::size_t n = std::min(static_cast<std::size_t>(len), self.block_.size() - self.pos_);
    std::memcpy(buffer, self.block_.data() + self.pos_, n);
    self.pos_ += n;
    return static_cast<int>(n);
}

// Takes the next block (libxml2 asks for a few kilobytes at a time, too little for a
// system call each) and tells the hook. False at the end of the file, when the reading
// failed and when it is to stop.
bool FileInput::refill() {
    try {
        block_ = blocks_->next();
        pos_ = 0;
        done_ += block_.size();
        atEnd_ = block_.empty();
        if (hook_ && !hook_(done_, total())) state_.halted = true;
    } catch (...) {
        block_ = {};
        pos_ = 0;
        state_.fail(std::current_exception());
    }
    return !block_.empty() && !state_.stopped();
}

int FileInput::onClose(void*) noexcept {
    // The descriptor stays open until the FileInput goes: the rest of a file that libxml2
    // did not read may still be digested.
    return 0;
}

}  // namespace velmor::session::detail
