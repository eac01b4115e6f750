// Streaming reader of session files: one pass over the file with libxml2's SAX2 parser,
// handing the caller the start of each element it asked for, with that element's
// attributes. Only a few batches of elements are held in memory at a time, no entity
// declared by the file is expanded, nothing outside the file is loaded, and a hostile
// file (a FIFO, a start tag with a huge number of attributes) is refused at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmor::session {

// An element the caller handles, with the attributes it reads from it. The caller names
// an attribute by an enumerator whose value is the attribute's position in this list.
struct ElementRule {
    std::string name;
    std::vector<std::string> attributes;
};

class Reader;
struct ElementSlots;

template <typename T>
concept AttributeSlot = std::is_enum_v<T>;

// The start of one handled element, valid only during the callback that receives it.
class Element {
public:
    Element(const Reader& reader, int kind, int line, const ElementSlots& slots) noexcept
        : reader_(reader), kind_(kind), line_(line), slots_(slots) {}

    // Index of the element's ElementRule in the list given to the reader.
    int kind() const noexcept { return kind_; }
    const std::string& name() const noexcept;
    // Line of the element's start tag (where its ">" is).
    int line() const noexcept { return line_; }

    // The value of an attribute of the ElementRule, character references resolved.
    // Throws VelmorError naming file, line, element and attribute when it is absent.
    template <AttributeSlot Slot>
    std::string_view text(Slot slot) const { return textAt(index(slot)); }
    // The value as a decimal integer or a real (see text_values.h); VelmorError otherwise.
    template <AttributeSlot Slot>
    std::int64_t integer(Slot slot) const { return integerAt(index(slot)); }
    template <AttributeSlot Slot>
    double real(Slot slot) const { return realAt(index(slot)); }
    // A real, or nothing when the attribute is the empty string.
    template <AttributeSlot Slot>
    std::optional<double> realOrEmpty(Slot slot) const { return realOrEmptyAt(index(slot)); }

    // Throws VelmorError "<file>, line <n>: element <name>[, attribute <a>]: <what>".
    [[noreturn]] void fail(const std::string& what) const { failAt(what, -1); }
    template <AttributeSlot Slot>
    [[noreturn]] void fail(const std::string& what, Slot slot) const { failAt(what, index(slot)); }

private:
    template <AttributeSlot Slot>
    static int index(Slot slot) noexcept { return static_cast<int>(slot); }

    std::string_view textAt(int index) const;
    std::int64_t integerAt(int index) const;
    double realAt(int index) const;
    std::optional<double> realOrEmptyAt(int index) const;
    [[noreturn]] void failAt(const std::string& what, int attribute) const;

    const Reader& reader_;
    int kind_;
    int line_;
    const ElementSlots& slots_;
};

// What the reader calls while it reads, always on the thread that called read().
class Listener {
public:
    virtual ~Listener() = default;
    // The start of a handled element; an exception stops the reading and leaves read().
    virtual void element(const Element& element) = 0;
    // After each batch of elements, the last one at the end of the file: `done` of `total` bytes read.
    // Returning false stops the reading (read() then returns false).
    virtual bool block(std::uint64_t done, std::uint64_t total) {
        (void)done;
        (void)total;
        return true;
    }
};

class Reader {
public:
    // `rules`: the elements to report, matched by plain name; an element or attribute in
    // an XML namespace matches none of them.
    Reader(std::string path, std::vector<ElementRule> rules);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    const std::string& path() const noexcept { return path_; }
    const ElementRule& rule(int kind) const { return rules_.at(static_cast<std::size_t>(kind)); }

    // Reads the whole file, calling `listener` for each handled element in document order.
    // The parse runs on a thread of its own, a few hundred elements ahead of the listener,
    // so that parsing and the listener's work overlap; a fault the parser meets is reported
    // after every element before it, as a single pass would. Returns false when the
    // listener stopped it. Throws VelmorError naming the file (and line) when the file
    // cannot be read, is no regular file, is not well-formed XML or is refused as hostile,
    // and passes on the listener's exceptions.
    bool read(Listener& listener);

    // The SHA-1 of the file's bytes (40 lower-case hex digits), computed from the very
    // bytes that were parsed; known once read() has returned true, empty before.
    const std::string& digest() const noexcept { return digest_; }

private:
    struct Parse;
    std::string path_;
    std::vector<ElementRule> rules_;
    std::string digest_;
};

// The root element of a file, read up to its start tag only.
struct RootElement {
    std::string name;  // local name
    bool inNamespace = false;
};
// Throws VelmorError when the file cannot be read or is not XML up to its root.
RootElement readRootElement(const std::string& path);

}  // namespace velmor::session
