/*
 * Feeds XML byte strings to AttributeGuard and checks which of them it refuses: start tags with
 * more attributes than its limit, and encodings it does not accept. An entry of kCases holds the
 * bytes and a fragment of the expected message. The parameterized test runs an entry through scan
 * with several block sizes, because a tag, a quoted value or a two-byte character may be cut at
 * the end of a block and the answer has to stay the same. scan turns a thrown VelmorError into a
 * string, so both outcomes are compared as text.
 */
#include "import/attribute_guard.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velmor::VelmorError;
using velmor::session::detail::AttributeGuard;
using velmor::test::utf16le;

namespace {

// The cases are sized by the guard's own limit, but kTooMany below spells the number out, so a new
// limit needs a new text there as well.
constexpr std::size_t kMax = AttributeGuard::kMaxAttributes;

// `count` attributes a0="0" a1="1" ...
std::string attributes(std::size_t count, char quote = '"') {
    // The space before each name lets the result follow a tag name directly; attributes(2) gives
    // a0="0" a1="1" with that leading space.
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += " a" + std::to_string(i) + "=" + quote + std::to_string(i) + quote;
    return out;
}

std::string utf16be(const std::string& ascii) {
    // '<' becomes the two bytes 00 3C. This works for ASCII input, and no byte order mark is put
    // in front.
    std::string out;
    for (char c : ascii) {
        out.push_back('\0');
        out.push_back(c);
    }
    return out;
}

// The refusal message, or "" when the bytes pass; the bytes are fed in blocks of `block`.
std::string scan(const std::string& bytes, std::size_t block) {
    // A fresh guard for each scan: one tag may span several blocks, so what the guard has seen
    // must not carry over from another input.
    AttributeGuard guard("f.xml");
    try {
        for (std::size_t at = 0; at < bytes.size(); at += block) {
            const std::size_t n = std::min(block, bytes.size() - at);
            // The last argument says whether more bytes follow: 10 bytes in blocks of 4 go in as
            // 4, 4 and 2 with true, true and false. A block size of 0 would never advance.
            guard.scan(bytes.data() + at, n, at + n < bytes.size());
        }
    } catch (const VelmorError& e) {
        return e.what();
    }
    return "";
}

struct GuardCase {
    std::string label;
    std::string bytes;
    std::string refusal;  // a fragment of the message, or "" when the bytes pass
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.label; }

const std::string kTooMany = "more than 100 attributes";

const std::vector<GuardCase> kCases = {
    {"AtTheLimit", "<r" + attributes(kMax) + "/>", ""},
    {"OneOverTheLimit", "<r" + attributes(kMax + 1) + "/>", "f.xml, line 1: a start tag with " + kTooMany},
    {"SingleQuotes", "<r" + attributes(kMax + 1, '\'') + "/>", kTooMany},
    {"ManyTagsEachAtTheLimit", [] {
         // 50 tags of kMax attributes each: the file's total is far over the limit, so this passes
         // only if counting restarts with each tag.
         std::string s = "<root>\n";
         for (int i = 0; i < 50; ++i) s += "<r" + attributes(kMax) + "/>\n";
         return s + "</root>";
     }(), ""},
    {"LineOfTheTagThatStartsIt", "<?xml version=\"1.0\"?>\n<root>\n\n<r\n" + attributes(kMax + 1) + "/></root>",
     "f.xml, line 4: "},
    // Quotes and > inside values, other markup holding quotes: none of them are attributes.
    {"QuotesInsideValues", "<r" + attributes(kMax - 1) + " q='\"\"\"\"\"\"\"\">'/>", ""},
    {"QuotesInACommentCdataAndPi",
     "<root><!--" + attributes(300) + "--><![CDATA[" + attributes(300) + "]]><?pi " + attributes(300) + "?></root>",
     ""},
    {"QuotesInTextAndEndTags", "<root>" + attributes(300) + "</root" + attributes(3) + ">", ""},
    {"DoctypeWithAnInternalSubset",
     "<!DOCTYPE r SYSTEM 'x' [<!ENTITY e '>]<!--'><!-- \" ' > --><?pi ' ?>" + attributes(300) + "]>\n<r" +
         attributes(kMax) + "/>",
     ""},
    {"AStartTagAfterACommentIsCounted", "<root><!-- a comment --><r" + attributes(kMax + 1) + "/></root>",
     kTooMany},
    {"AStartTagAfterCdataIsCounted", "<root><![CDATA[ ]] > ]]><r" + attributes(kMax + 1) + "/></root>", kTooMany},
    {"AStartTagAfterTheDoctypeIsCounted", "<!DOCTYPE r [<!ENTITY e \"]>\">]><r" + attributes(kMax + 1) + "/>",
     kTooMany},
    {"Utf16WithAByteOrderMark", utf16le("<r" + attributes(kMax + 1) + "/>"), kTooMany},
    {"Utf16BigEndianWithoutAByteOrderMark", utf16be("<?xml version=\"1.0\"?><r" + attributes(kMax + 1) + "/>"),
     kTooMany},
    {"Utf16AtTheLimit", utf16le("<?xml version='1.0' encoding='UTF-16'?><r" + attributes(kMax) + "/>"), ""},
    // Encodings in which the markup characters are not the bytes themselves.
    {"Utf7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r/>", "the encoding \"UTF-7\" is not accepted"},
    {"Utf16DeclaringAnotherEncoding", utf16le("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>"),
     "the encoding \"ISO-8859-1\" is not accepted"},
    {"Ebcdic", std::string("\x4C\x6F\xA7\x94\x93\x40", 6), "EBCDIC"},
    {"Ucs4", std::string("\0\0\0<\0\0\0r", 8), "UCS-4"},
    {"Latin1", "<?xml version='1.0' encoding='iso-8859-1'?><r a='\xE9'/>", ""},
    {"Windows1252", "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?><r/>", ""},
    {"DeclarationWithoutAnEncoding", "<?xml version=\"1.0\"?><r/>", ""},
    {"AProcessingInstructionIsNoDeclaration", "<?xml-stylesheet href='a' encoding='UTF-7'?><r/>", ""},
};

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, CountsStartTagAttributesWhateverTheBlocks) {
    const GuardCase& c = GetParam();
    // Whole, and in blocks of every size from one byte (cut at every position) up.
    for (std::size_t block : {c.bytes.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                              std::size_t{16}, std::size_t{17}, std::size_t{64}}) {
        // The first size is the length of the input, which would be 0 for an empty one; the
        // maximum keeps the loop in scan advancing.
        const std::string message = scan(c.bytes, std::max<std::size_t>(block, 1));
        // A passing case needs equality, since searching for an empty fragment succeeds in any
        // message.
        if (c.refusal.empty())
            EXPECT_EQ(message, "") << "blocks of " << block;
        else
            EXPECT_NE(message.find(c.refusal), std::string::npos) << "blocks of " << block << ": " << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Guard, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return param_info.param.label; });

}  // namespace
