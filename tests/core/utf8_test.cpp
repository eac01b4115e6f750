#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmor;

namespace {

struct Case {
    const char* label;
    std::string bytes;
    std::u32string code_points;
};

// Well-formed text decodes to its code points; each byte of an ill-formed sequence stands
// for itself above the Unicode range, so that it equals no character; encoding gives back
// the same bytes in every case.
TEST(Utf8, DecodesCodePointsAndKeepsEveryOtherByte) {
    constexpr char32_t raw = utf8::kRawByte;
    const std::vector<Case> cases = {
        {"empty", "", U""},
        {"ASCII", "a<b\n", U"a<b\n"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x80\xA8\xF0\x93\x80\xA8", U"\u00e9\u2028\U00013028"},
        {"lone continuation byte", "a\x80z", {U'a', raw + 0x80, U'z'}},
        {"sequence cut short", "\xE2\x80z", {raw + 0xE2, raw + 0x80, U'z'}},
        {"sequence at the end cut short", "a\xF0\x93", {U'a', raw + 0xF0, raw + 0x93}},
        {"overlong form", "\xC0\xAF", {raw + 0xC0, raw + 0xAF}},
        {"surrogate", "\xED\xA0\x80", {raw + 0xED, raw + 0xA0, raw + 0x80}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {raw + 0xF4, raw + 0x90, raw + 0x80, raw + 0x80}},
        {"byte that starts nothing", "\xFF", {raw + 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(utf8::decode(c.bytes), c.code_points);
        EXPECT_EQ(utf8::encode(utf8::decode(c.bytes)), c.bytes);
    }
}

}  // namespace
