#include "import/attribute_guard.h"

#include "platform.h"
#include "db/text_values.h"

#include <libxml/SAX2.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmor::session::detail {

namespace {

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Encodings in which every byte below 0x80 stands for its ASCII character and no byte
// of a multi-byte character falls below 0x80: the markup characters the count follows
// are then the bytes themselves.
bool isAsciiCompatible(const std::string& name) {
    if (name == "UTF-8" || name == "UTF8" || name == "US-ASCII" || name == "ASCII") return true;
    // Labelling UTF-8 content as UTF-16 is an error libxml2 stops at.
    if (name == "UTF-16" || name == "UTF16") return true;
    for (std::string_view prefix : {"ISO-8859-", "ISO_8859-", "ISO8859-", "WINDOWS-125", "CP125"}) {
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                        [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return name == "LATIN1" || name == "ISO-LATIN-1";
}

}  // namespace

void AttributeGuard::refuse(const std::string& why) const { throw VelmorError(path_ + why); }

bool AttributeGuard::detectEncoding(const char* data, std::size_t size, bool moreFollows) {
    if (size < 4 && moreFollows) return false;
    const auto byte = [&](std::size_t i) { return i < size ? static_cast<unsigned char>(data[i]) : 0x100u; };
    const unsigned b0 = byte(0), b1 = byte(1), b2 = byte(2), b3 = byte(3);
    std::size_t skip = 0;  // a byte order mark
    // The same first-bytes rules libxml2 applies before it reads the XML declaration.
    if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) {
        skip = 3;
    } else if ((b0 == 0xFF && b1 == 0xFE && b2 == 0 && b3 == 0) || (b0 == 0 && b1 == 0) ||
               (b0 == 0x3C && b1 == 0 && b2 == 0 && b3 == 0) || (b0 == 0 && b1 == 0x3C && b2 == 0 && b3 == 0)) {
        refuse(": the file is encoded in UCS-4, which is not accepted (session files are read in UTF-8 or UTF-16)");
    } else if (b0 == 0xFF && b1 == 0xFE) {
        units_ = Units::Utf16LE;
        skip = 2;
    } else if (b0 == 0xFE && b1 == 0xFF) {
        units_ = Units::Utf16BE;
        skip = 2;
    } else if (b0 == 0x3C && b1 == 0 && b2 == 0x3F && b3 == 0) {
        units_ = Units::Utf16LE;
    } else if (b0 == 0 && b1 == 0x3C && b2 == 0 && b3 == 0x3F) {
        units_ = Units::Utf16BE;
    } else if (b0 == 0x4C && b1 == 0x6F && b2 == 0xA7 && b3 == 0x94) {
        refuse(": the file is encoded in EBCDIC, which is not accepted (session files are read in UTF-8 or UTF-16)");
    }

    // The XML declaration, read as ASCII in the units found above; libxml2 switches to the
    // encoding it names.
    std::string prolog;
    const std::size_t step = units_ == Units::Bytes ? 1 : 2;
    bool ended = false;
    for (std::size_t i = skip; i + step <= size; i += step) {
        unsigned u = static_cast<unsigned char>(data[i]);
        if (units_ == Units::Utf16LE) u |= static_cast<unsigned>(static_cast<unsigned char>(data[i + 1])) << 8;
        if (units_ == Units::Utf16BE) u = (u << 8) | static_cast<unsigned char>(data[i + 1]);
        prolog.push_back(u < 0x80 ? static_cast<char>(u) : '\x80');
        if (prolog.size() == 5 && prolog != "<?xml") return true;  // no declaration: the first-bytes rules hold
        if (prolog.size() == 6 && !isXmlSpace(prolog[5])) return true;
        if (prolog.size() >= 2 && prolog.compare(prolog.size() - 2, 2, "?>") == 0) {
            ended = true;
            break;
        }
    }
    if (!ended && moreFollows) {
        if (size >= kMaxProlog) refuse(": the XML declaration does not end within the file's first mebibyte");
        return false;
    }
    if (prolog.size() < 6) return true;

    const std::size_t at = prolog.find("encoding");
    if (at == std::string::npos) return true;
    std::size_t i = at + 8;
    while (i < prolog.size() && isXmlSpace(prolog[i])) ++i;
    if (i >= prolog.size() || prolog[i] != '=') return true;  // not well-formed: libxml2 stops there
    ++i;
    while (i < prolog.size() && isXmlSpace(prolog[i])) ++i;
    if (i >= prolog.size() || (prolog[i] != '"' && prolog[i] != '\'')) return true;
    const std::size_t close = prolog.find(prolog[i], i + 1);
    if (close == std::string::npos) return true;
    const std::string declared = prolog.substr(i + 1, close - i - 1);
    const std::string name = upper(declared);
    const bool accepted = units_ == Units::Bytes
                              ? isAsciiCompatible(name)
                              : name == "UTF-16" || name == "UTF16" ||
                                    name == (units_ == Units::Utf16LE ? "UTF-16LE" : "UTF-16BE");
    if (!accepted)
        refuse(": the encoding " + values::quote(declared) +
               " is not accepted (session files are read in UTF-8, UTF-16, ASCII, ISO-8859 or Windows-125x)");
    return true;
}

void AttributeGuard::scan(const char* data, std::size_t size, bool moreFollows) {
    if (!started_) {
        // The first bytes are kept until the encoding is known (a block normally holds them).
        head_.append(data, size);
        if (!detectEncoding(head_.data(), head_.size(), moreFollows)) return;
        started_ = true;
        const std::string head = std::move(head_);
        head_ = std::string();
        scanUnits(head.data(), head.size());
        return;
    }
    scanUnits(data, size);
}

void AttributeGuard::scanUnits(const char* data, std::size_t size) {
    if (units_ == Units::Bytes) {
        scanBytes(data, data + size);
        return;
    }
    std::size_t i = 0;
    if (pendingByte_ >= 0 && size > 0) {
        const auto first = static_cast<unsigned>(pendingByte_);
        const auto second = static_cast<unsigned>(static_cast<unsigned char>(data[0]));
        step(units_ == Units::Utf16LE ? first | (second << 8) : (first << 8) | second);
        pendingByte_ = -1;
        i = 1;
    }
    for (; i + 1 < size; i += 2) {
        const auto a = static_cast<unsigned>(static_cast<unsigned char>(data[i]));
        const auto b = static_cast<unsigned>(static_cast<unsigned char>(data[i + 1]));
        step(units_ == Units::Utf16LE ? a | (b << 8) : (a << 8) | b);
    }
    if (i < size) pendingByte_ = static_cast<unsigned char>(data[i]);
}

namespace {

constexpr bool isMarkup(char c) { return c == '<' || c == '>' || c == '"' || c == '\''; }

// Bit i set when data[i] is one of < > " ' (16 bytes at data).
unsigned markupMask(const char* data) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
#else
    unsigned mask = 0;
    for (unsigned i = 0; i < 16; ++i)
        if (isMarkup(data[i])) mask |= 1u << i;
    return mask;
#endif
}

}  // namespace

// The same as step() for each byte. Nearly all bytes of a session file are read in two
// states, text between tags and start tags, where only < > " ' matter: there the bytes
// are taken sixteen at a time and only those characters are looked at. Lines are counted
// once per block; the line of a start tag only when it is needed.
void AttributeGuard::scanBytes(const char* p, const char* end) {
    blockStart_ = p;
    tagStart_ = nullptr;
    // One of < > " ' in the text or start tag states; false once in another state.
    const auto markup = [&](const char* at) {
        const char c = *at;
        if (state_ == State::Text) {
            if (c != '<') return true;
            tagStart_ = at;
            state_ = State::Lt;
            return false;
        }
        if (quote_ != 0) {
            if (static_cast<unsigned char>(c) == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
            quote_ = static_cast<unsigned char>(c);
            if (++attributes_ > kMaxAttributes) refuseStartTag();
        } else if (c == '>') {
            state_ = State::Text;
        }
        return true;
    };
    while (p < end) {
        if (state_ != State::Text && state_ != State::StartTag) {
            advance(static_cast<unsigned char>(*p++));
            continue;
        }
        if (end - p < 16) {
            for (; p < end; ++p)
                if (isMarkup(*p) && !markup(p)) {
                    ++p;
                    break;
                }
            continue;
        }
        unsigned mask = markupMask(p);
        const char* next = p + 16;
        while (mask != 0) {
            const char* at = p + __builtin_ctz(mask);
            mask &= mask - 1;
            if (!markup(at)) {
                next = at + 1;
                break;
            }
        }
        p = next;
    }
    if (tagStart_ != nullptr) tagLine_ = line_ + newlines(blockStart_, tagStart_);
    line_ += newlines(blockStart_, end);
    tagStart_ = nullptr;
}

std::uint64_t AttributeGuard::newlines(const char* from, const char* to) {
    std::uint64_t n = 0;
    while (from < to) {
        const auto* nl = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(to - from)));
        if (nl == nullptr) break;
        ++n;
        from = nl + 1;
    }
    return n;
}

void AttributeGuard::refuseStartTag() const {
    const std::uint64_t line = tagStart_ != nullptr ? line_ + newlines(blockStart_, tagStart_) : tagLine_;
    refuse(", line " + std::to_string(line) + ": a start tag with more than " + std::to_string(kMaxAttributes) +
           " attributes is not accepted (no element of a session file has more than a few dozen)");
}

// Follows the markup just far enough to know when it is inside a start tag: comments,
// CDATA sections, processing instructions, end tags and the document type declaration
// (with the quoted literals, comments and processing instructions of its internal subset)
// are passed over. In a start tag every attribute value is one quoted literal.
void AttributeGuard::step(std::uint32_t c) {
    if (c == '\n') ++line_;
    advance(c);
}

void AttributeGuard::advance(std::uint32_t c) {
    if (quote_ != 0) {  // in a literal of a start tag or a declaration: only its quote ends it
        if (c == quote_) quote_ = 0;
        return;
    }
    const bool isQuote = c == '"' || c == '\'';
    switch (state_) {
        case State::Text:  // with UTF-16 only: scanBytes() reads the text of bytes itself
            if (c == '<') {
                state_ = State::Lt;
                tagLine_ = line_;
            }
            break;
        case State::Lt:
            if (c == '!') {
                state_ = State::Bang;
            } else if (c == '?') {
                state_ = State::Pi;
                returnTo_ = State::Text;
                run_ = 0;
            } else if (c == '/') {
                state_ = State::EndTag;
            } else {
                state_ = State::StartTag;
                attributes_ = 0;
                quote_ = 0;
                advance(c);  // the first character of the name, or a stray quote
            }
            break;
        case State::Bang:
            state_ = c == '-' ? State::BangDash : c == '[' ? State::Cdata : State::Decl;
            run_ = 0;
            quote_ = 0;
            if (state_ == State::Decl) advance(c);
            break;
        case State::BangDash:
            if (c == '-') {
                state_ = State::Comment;
                returnTo_ = State::Text;
                run_ = 0;
            } else {
                state_ = State::Decl;
                quote_ = 0;
            }
            break;
        case State::Comment:
            if (c == '>' && run_ >= 2) state_ = returnTo_;
            run_ = c == '-' ? run_ + 1 : 0;
            break;
        case State::Cdata:
            if (c == '>' && run_ >= 2) state_ = State::Text;
            run_ = c == ']' ? run_ + 1 : 0;
            break;
        case State::Pi:
            if (c == '>' && run_ > 0) state_ = returnTo_;
            run_ = c == '?' ? 1 : 0;
            break;
        case State::EndTag:
            if (c == '>') state_ = State::Text;
            break;
        case State::StartTag:
            if (isQuote) {
                quote_ = c;
                if (++attributes_ > kMaxAttributes) refuseStartTag();
            } else if (c == '>') {
                state_ = State::Text;
            }
            break;
        case State::Decl:
            if (isQuote) {
                quote_ = c;
            } else if (c == '[') {
                state_ = State::Subset;
            } else if (c == '>') {
                state_ = State::Text;
            }
            break;
        case State::Subset:
            if (isQuote) {
                quote_ = c;
            } else if (c == '<') {
                state_ = State::SubsetLt;
            } else if (c == ']') {
                state_ = State::Decl;
            }
            break;
        case State::SubsetLt:
            if (c == '!') {
                state_ = State::SubsetBang;
            } else if (c == '?') {
                state_ = State::Pi;
                returnTo_ = State::Subset;
                run_ = 0;
            } else {
                state_ = State::Subset;
                advance(c);
            }
            break;
        case State::SubsetBang:
            state_ = c == '-' ? State::SubsetBangDash : State::Subset;
            if (state_ == State::Subset) advance(c);
            break;
        case State::SubsetBangDash:
            if (c == '-') {
                state_ = State::Comment;
                returnTo_ = State::Subset;
                run_ = 0;
            } else {
                state_ = State::Subset;
                advance(c);
            }
            break;
    }
}

void onAttributeDecl(void* userData, const xmlChar* elem, const xmlChar* fullname, int, int def,
                     const xmlChar* defaultValue, xmlEnumerationPtr tree) noexcept {
    // The callback owns the enumeration of an enumerated type.
    if (tree != nullptr) xmlFreeEnumeration(tree);
    if (defaultValue == nullptr || def == XML_ATTRIBUTE_IMPLIED || def == XML_ATTRIBUTE_REQUIRED) return;
    auto& state = *static_cast<ParseState*>(userData);
    guardedCallback(state, [&] {
        const auto name = [](const xmlChar* s) { return values::shorten(s ? reinterpret_cast<const char*>(s) : "", 60); };
        throw VelmorError(state.path + ", line " + std::to_string(xmlSAX2GetLineNumber(state.ctxt)) +
                          ": the document type declares a default for attribute " + name(fullname) +
                          " of element " + name(elem) +
                          ", which is not accepted (a session file's attributes are read from its elements only)");
    });
}

}  // namespace velmor::session::detail
