// Keeps hostile session files from stalling libxml2 2.9, which checks the attributes of
// an element for duplicates in time quadratic in their number: one start tag with a few
// hundred thousand attributes takes minutes, and a DTD that declares many attribute
// defaults costs as much again for every element it applies to. The guard counts the
// attributes of each start tag in the file's bytes before the parser sees them, in time
// linear in the file's size, and refuses attribute defaults declared by the file.
#pragma once

#include "xml_errors.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmor::session::detail {

class AttributeGuard {
public:
    // No element of a session file has more than a few dozen attributes.
    static constexpr std::size_t kMaxAttributes = 100;

    explicit AttributeGuard(std::string path) : path_(std::move(path)) {}

    // Counts the attributes of the start tags in the next bytes of the file, the first
    // call with the file's first bytes; `moreFollows` when the file goes on. Throws
    // VelmorError naming the file and line of a start tag with more than kMaxAttributes
    // attributes, and, once the first bytes are known, when the file's encoding is one the
    // count cannot follow (it reads UTF-8, ASCII, the ISO-8859 and Windows-125x code
    // pages, and UTF-16).
    void scan(const char* data, std::size_t size, bool moreFollows);

private:
    enum class Units { Bytes, Utf16LE, Utf16BE };
    enum class State {
        Text, Lt, Bang, BangDash, Comment, Cdata, Pi, EndTag, StartTag, Decl, Subset, SubsetLt, SubsetBang,
        SubsetBangDash
    };

    static constexpr std::size_t kMaxProlog = 1 << 20;

    // Learns the encoding from the file's first bytes and XML declaration; false when
    // more bytes are needed for it.
    bool detectEncoding(const char* data, std::size_t size, bool moreFollows);
    void scanUnits(const char* data, std::size_t size);
    void scanBytes(const char* p, const char* end);
    static std::uint64_t newlines(const char* from, const char* to);
    [[noreturn]] void refuseStartTag() const;
    void step(std::uint32_t unit);
    void advance(std::uint32_t unit);  // step without counting the line
    [[noreturn]] void refuse(const std::string& why) const;

    std::string path_;
    bool started_ = false;
    std::string head_;  // the first bytes, until the encoding is known
    Units units_ = Units::Bytes;
    int pendingByte_ = -1;  // first byte of a UTF-16 unit split between two blocks

    State state_ = State::Text;
    State returnTo_ = State::Text;  // where a comment or processing instruction returns
    std::uint32_t quote_ = 0;       // the open quote of a literal, or 0
    int run_ = 0;                   // dashes, brackets or question marks just seen
    std::size_t attributes_ = 0;    // of the current start tag
    std::uint64_t line_ = 1;     // of the current unit; with bytes, of the block's first byte
    std::uint64_t tagLine_ = 1;  // of the current start tag, unless it began in this block of bytes
    const char* blockStart_ = nullptr;
    const char* tagStart_ = nullptr;  // the current start tag's "<" in this block of bytes
};

// libxml2's callback for attribute declarations in the file's DTD (`userData` is the
// ParseState). A declared default would be added to every element it names, at a cost
// quadratic in the number of defaults: the file is refused at the first one.
void onAttributeDecl(void* userData, const xmlChar* elem, const xmlChar* fullname, int type, int def,
                     const xmlChar* defaultValue, xmlEnumerationPtr tree) noexcept;

}  // namespace velmor::session::detail
