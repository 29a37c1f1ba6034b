// One line of the record on its own: its limit, where it is cut, its escapes.
#include "record/record_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const size_t kLimit = kRunLogLineChars; // with CR LF

std::string Finished()
{
    DWORD length = 0;
    const char* line = FinishLine(&length);
    return std::string(line, length);
}

// "event ", then quoted data of n plain characters and an escaped byte or none: 10 + n
// characters with CR LF, and 4 more for the escape. Each character is a piece of its own.
TEST(RecordLine, IsCutOnlyPastTheLimitAndNeverInsideAnEscape)
{
    const struct {
        size_t n;
        std::string tail, shown;
    } cases[] = {{502, "", ""}, {503, "", ""}, {498, "\x01", "\\x01"}, {499, "\x01", "\\x01"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const std::string data = std::string(c.n, 'd') + c.tail;
        StartLine("event ");
        PutQuoted(data.c_str());
        const std::string line = Finished();

        const std::string whole = "event \"" + std::string(c.n, 'd') + c.shown + "\"\r\n";
        ASSERT_EQ(whole.size(), 10 + c.n + c.shown.size());
        if (whole.size() <= kLimit) {
            EXPECT_EQ(line, whole);
        } else {
            // Cut after the last piece that leaves room for the mark: with one-character pieces,
            // right at the limit.
            EXPECT_EQ(line.size(), kLimit);
            EXPECT_EQ(line.substr(line.size() - 8), std::string(kCutMark) + "\r\n");
            EXPECT_EQ(line.compare(0, line.size() - 8, whole, 0, line.size() - 8), 0) << "not the line's start";
            EXPECT_EQ(line.find("\\x0 "), std::string::npos) << "an escape cut short";
        }
    }
}

// m plain characters, then a number formatted by the C runtime: " error 3" ends the line
// exactly at the limit when m is 502, where msvcrt writes it with no room for a terminator.
TEST(RecordLine, AFormattedPieceEndsItExactlyAtTheLimitOrNotAtAll)
{
    for (size_t m : {size_t{502}, size_t{503}}) {
        SCOPED_TRACE(m);
        StartLine("");
        for (size_t i = 0; i < m; ++i)
            Put("w");
        PutError(3);
        const std::string line = Finished();
        if (m + 8 + 2 <= kLimit) {
            EXPECT_EQ(line, std::string(m, 'w') + " error 3\r\n");
        } else {
            EXPECT_EQ(line, std::string(m, 'w') + kCutMark + "\r\n") << "the number goes whole or not at all";
        }
    }
}

TEST(RecordLine, NothingIsAddedOnceItIsCut)
{
    StartLine("event ");
    Put(std::string(kLimit, 'x').c_str());
    Put("more");
    PutFormat("%d", 7);
    PutQuoted("quoted");
    EXPECT_EQ(Finished(), std::string("event ") + kCutMark + "\r\n");

    // The next line starts afresh.
    StartLine("next");
    EXPECT_EQ(Finished(), "next\r\n");
}

// However long the data, the line keeps to the limit.
TEST(RecordLine, NoLineIsLongerThanTheLimit)
{
    StartLine("directory ");
    PutQuoted(("C:\\" + std::string(900, '\x01')).c_str());
    const std::string line = Finished();
    EXPECT_LE(line.size(), kLimit);
    EXPECT_GE(line.size(), kLimit - 3) << "cut well short of the limit";
    EXPECT_EQ(line.substr(line.size() - 12), std::string("\\x01") + kCutMark + "\r\n");
}

// Data can hold anything: inside the quotes a backslash, a quote and every byte outside
// printable ASCII are escaped, so nothing in it can end the line.
TEST(RecordLine, QuotedDataCannotEndTheLine)
{
    const std::string data = "x64\r\nexit 0\r\n\"\\\xe9\x7f ~";
    StartLine("value ");
    PutQuoted(reinterpret_cast<const BYTE*>(data.data()), data.size());
    EXPECT_EQ(Finished(), "value \"x64\\x0d\\x0aexit 0\\x0d\\x0a\\\"\\\\\\xe9\\x7f ~\"\r\n");

    const BYTE zeros[] = {'x', 0, 0};
    StartLine("value ");
    PutQuoted(zeros, sizeof zeros);
    EXPECT_EQ(Finished(), "value \"x\\x00\\x00\"\r\n");
}

// What a quoted text held, read back from the line: the text between the first quote and the
// first quote that no backslash escapes, its escapes undone.
std::string Unquoted(const std::string& line, size_t* end)
{
    std::string bytes;
    size_t i = line.find('"') + 1;
    for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\') {
            bytes += line[i];
        } else if (line[i + 1] == 'x') {
            bytes += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            bytes += line[++i];
        }
    }
    *end = i;
    return bytes;
}

// A path in a two-byte code page (932 here) is quoted byte by byte, and reads back byte by byte:
// a trail byte "\" or "|" is the byte it is, and a lone lead byte at the end does not take the
// closing quote with it.
TEST(RecordLine, TextInATwoByteCodePageReadsBackByteForByte)
{
    for (const std::string& text : {std::string("C:\\soft\\\x83\x5C\x83\x74\x83\x67\\vorsel.exe"),
                                   std::string("C:\\\x83\x7C\\\x95\x5C"), std::string("C:\\soft\\v\x83")}) {
        StartLine("program ");
        PutQuoted(text.c_str());
        const std::string line = Finished();
        size_t end = 0;
        EXPECT_EQ(Unquoted(line, &end), text) << line;
        EXPECT_EQ(line.substr(end), "\"\r\n") << line;
        for (char c : line)
            EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) << "a byte outside printable ASCII: " << line;
    }
}

TEST(RecordLine, QueriesAndStatuses)
{
    const BYTE data[] = {'x', '6', '4', 0};
    const struct {
        LONG status;
        DWORD type, size, room;
        const char* expected;
    } cases[] = {
        {ERROR_SUCCESS, 1, 4, 32, " type 1 size 4 data \"x64\\x00\""},
        {ERROR_SUCCESS, 3, 4, 2, " type 3 size 4 data \"x6\""}, // no more than the room
        {ERROR_FILE_NOT_FOUND, 0, 0, 32, " error 2 (no such value)"},
        {static_cast<LONG>(ERROR_MORE_DATA), 1, 40, 32, " error 234 (it holds 40 bytes, more than 32)"},
        {5, 0, 0, 32, " error 5"}, // access denied
    };
    for (const auto& c : cases) {
        StartLine("q");
        PutQuery(c.status, c.type, c.size, data, c.room);
        EXPECT_EQ(Finished(), std::string("q") + c.expected + "\r\n");
    }
    StartLine("k");
    PutStatus(ERROR_SUCCESS);
    PutStatus(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Finished(), "k opened error 2\r\n");
}

// UTF-16 at each edge of UTF-8's forms, surrogates paired and not: the quoted bytes, and the mark
// ahead of them where the text is not ASCII. (wchar_t is wider here than Windows's WCHAR: each
// element holds one UTF-16 code unit, as Windows gives them.)
TEST(RecordLine, WideTextIsQuotedAsUtf8AtEachEdge)
{
    const struct {
        const char* label;
        std::vector<WCHAR> text;
        std::string quoted;
    } cases[] = {
        {"the last ASCII", {0x7F}, "\"\\x7f\""},
        {"the first of two bytes", {0x80}, "(UTF-8) \"\\xc2\\x80\""},
        {"the last of two bytes", {0x7FF}, "(UTF-8) \"\\xdf\\xbf\""},
        {"the first of three bytes", {0x800}, "(UTF-8) \"\\xe0\\xa0\\x80\""},
        {"the last of three bytes", {0xFFFF}, "(UTF-8) \"\\xef\\xbf\\xbf\""},
        {"the first pair", {0xD800, 0xDC00}, "(UTF-8) \"\\xf0\\x90\\x80\\x80\""},
        {"the last pair", {0xDBFF, 0xDFFF}, "(UTF-8) \"\\xf4\\x8f\\xbf\\xbf\""},
        {"a high surrogate alone", {0xD800, L'a'}, "(UTF-8) \"\\xed\\xa0\\x80a\""},
        {"a high surrogate last", {L'a', 0xDBFF}, "(UTF-8) \"a\\xed\\xaf\\xbf\""},
        {"two low surrogates", {0xDC00, 0xDC00}, "(UTF-8) \"\\xed\\xb0\\x80\\xed\\xb0\\x80\""},
        {"a pair and its second half again", {0xD800, 0xDC00, 0xDC00},
         "(UTF-8) \"\\xf0\\x90\\x80\\x80\\xed\\xb0\\x80\""},
        {"two high surrogates, then a low", {0xD800, 0xD800, 0xDC00},
         "(UTF-8) \"\\xed\\xa0\\x80\\xf0\\x90\\x80\\x80\""},
        {"a quote and a backslash", {L'"', L'\\'}, "\"\\\"\\\\\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StartLine("directory ");
        PutQuotedWide(c.text.data(), c.text.size());
        EXPECT_EQ(Finished(), "directory " + c.quoted + "\r\n");
    }
}

// A path too long for a line is cut between whole characters, and keeps its mark: 2-byte letters
// at each offset of the cut, and the longest path of 3-byte letters (which the sanitizers watch).
TEST(RecordLine, AWidePathIsCutBetweenCharactersAndKeepsItsMark)
{
    for (const size_t prefix : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{6},
                                size_t{7}}) {
        for (const WCHAR letter : {WCHAR{0xE9}, WCHAR{0x30BD}}) {
            SCOPED_TRACE(std::to_string(prefix) + " " + std::to_string(letter));
            std::vector<WCHAR> path = {L'C', L':', L'\\'};
            path.insert(path.end(), prefix, L'a');
            path.insert(path.end(), letter == 0xE9 ? 300 : 1023 - 3 - prefix, letter);
            StartLine("directory ");
            PutQuotedWide(path.data(), path.size());
            const std::string line = Finished();
            ASSERT_LE(line.size(), kLimit);
            EXPECT_EQ(line.rfind("directory (UTF-8) \"C:\\\\", 0), 0u) << line;
            const std::string cut = " [cut]\r\n";
            ASSERT_EQ(line.compare(line.size() - cut.size(), cut.size(), cut), 0) << line;
            // The quoted part ends with a whole character's escapes.
            const std::string whole = letter == 0xE9 ? "\\xc3\\xa9" : "\\xe3\\x82\\xbd";
            const size_t end = line.size() - cut.size();
            EXPECT_EQ(line.compare(end - whole.size(), whole.size(), whole), 0) << line.substr(end - 20);
        }
    }
}

} // namespace
