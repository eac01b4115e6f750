#include "xml_file_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    : path_(path), state_(state), hook_(std::move(hook)), fd_(platform::openRegularFile(path)), guard_(path) {
    initLibxml();
    state_.path = path;
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0) total_ = static_cast<std::uint64_t>(st.st_size);
    if (digest) sha1_ = std::make_unique<platform::Sha1>();
    ctxt_.reset(xmlCreateIOParserCtxt(&sax, &state_, &FileInput::onRead, &FileInput::onClose, this,
                                      XML_CHAR_ENCODING_NONE));
    if (!ctxt_) throw VelmorError("cannot read " + path + ": the XML parser could not be started");
    state_.ctxt = ctxt_.get();
    xmlCtxtUseOptions(ctxt_.get(), XML_PARSE_NONET);
}

FileInput::~FileInput() = default;

bool FileInput::run() {
    {
        // Errors raised without the parser context (a failed read) use the thread's handler.
        ScopedErrorHandler scoped(&state_);
        xmlParseDocument(ctxt_.get());
    }
    if (state_.failure) std::rethrow_exception(state_.failure);
    if (readError_ != 0) throw VelmorError("cannot read " + path_ + ": " + std::strerror(readError_));
    if (state_.xmlError && !state_.halted) throw VelmorError(describeXmlError(state_));
    if (state_.halted) return false;
    if (!ctxt_->wellFormed) throw VelmorError(path_ + ": not well-formed XML");
    finishDigest();
    return true;
}

// Never halts the parser: this runs while libxml2 fills its input buffer, which halting
// would free under it. A stop shows as the end of the file instead.
int FileInput::onRead(void* context, char* buffer, int len) noexcept {
    auto& self = *static_cast<FileInput*>(context);
    if (self.state_.stopped()) return 0;
    if (self.pos_ == self.end_ && !self.refill()) return self.readError_ != 0 ? -1 : 0;
    const std::size_t n = std::min(static_cast<std::size_t>(len), self.end_ - self.pos_);
    std::memcpy(buffer, self.block_.data() + self.pos_, n);
    self.pos_ += n;
    return static_cast<int>(n);
}

// Reads the next block (libxml2 asks for a few kilobytes at a time, too little for a
// system call each), passes it through the guard and the digest, and tells the hook.
// False at the end of the file, on a read error and when the reading is to stop.
bool FileInput::refill() {
    ssize_t n;
    do {
        n = ::read(fd_.get(), block_.data(), block_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        readError_ = errno;
        return false;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    done_ += static_cast<std::uint64_t>(n);
    if (n == 0) atEnd_ = true;
    try {
        guard_.scan(block_.data(), end_, done_ < total_);
        if (sha1_) sha1_->update(block_.data(), end_);
        if (hook_ && !hook_(done_, total())) state_.halted = true;
    } catch (...) {
        state_.fail(std::current_exception());
    }
    return n > 0 && !state_.stopped();
}

// libxml2 reads up to the end of a well-formed file; should it ever stop short, the rest
// is digested here, so that the digest is always the whole file's.
void FileInput::finishDigest() {
    if (!sha1_) return;
    if (!atEnd_ && fd_.isOpen()) {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), block_.data(), block_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw VelmorError("cannot read " + path_ + ": " + std::strerror(errno));
            if (n == 0) break;
            sha1_->update(block_.data(), static_cast<std::size_t>(n));
        }
    }
    digest_ = sha1_->hex();
    sha1_.reset();
}

int FileInput::onClose(void*) noexcept {
    // The descriptor stays open until the FileInput goes: the rest of a file that libxml2
    // did not read may still be digested.
    return 0;
}

}  // namespace velmor::session::detail
