// Bounded text operations, for 8-bit and UTF-16 text, in the build under test.
#include <gtest/gtest.h>

#include "common_test_support.h"
#include "textutil.h"

namespace {

// Buffers are larger than the capacity given and filled with '#', so that a
// write beyond the capacity shows.
constexpr size_t kBuffer = 16;

// Holds a text of character type C in front of a known fill. The checks pass a capacity below
// kBuffer, which leaves filled positions behind it as a guard zone.
template <class C>
struct Buffer {
    C text[kBuffer];
    // The copy has no bound of its own, so the initial text may have at most kBuffer - 1
    // characters, 15 here.
    explicit Buffer(const char* initial)
    {
        // The fill goes in first and the text with its terminator over it, so everything after the
        // terminator still holds '#'.
        for (size_t i = 0; i < kBuffer; ++i)
            text[i] = '#';
        size_t i = 0;
        for (; initial[i]; ++i)
            text[i] = (C)initial[i];
        text[i] = 0;
    }
    // Reads up to the first terminator, so it depends on the tested function leaving one inside
    // the buffer.
    std::basic_string<C> Str() const { return std::basic_string<C>(text); }
    // Every position from `from` on still holds the fill.
    bool UntouchedFrom(size_t from) const
    {
        // Positions before from are not looked at, since a function may write anywhere within its
        // capacity. A from of kBuffer or more checks nothing and gives true.
        for (size_t i = from; i < kBuffer; ++i)
            if (text[i] != (C)'#')
                return false;
        return true;
    }
};

// Each check runs for 8-bit and for UTF-16 text.
#define FOR_BOTH_FORMS(check)            \
    do {                                 \
        {                                \
            SCOPED_TRACE("8-bit text");  \
            check<char>();               \
        }                                \
        {                                \
            SCOPED_TRACE("UTF-16 text"); \
            check<WCHAR>();              \
        }                                \
    } while (0)

// Texts are kept in 8-bit form and converted by Ascii<C>, so one table serves both character
// types.
struct CopyCase {
    const char* source;
    // Counted in characters, terminator included, and not in bytes.
    size_t capacity;
    const char* expected;
    int result;
};

template <class C>
void Check_copy_fits_or_cuts_within_the_capacity()
{
    // "abc" in capacity 3 shows the cut: two characters and the terminator fill the space, giving
    // "ab". The result must tell a cut text from one that fitted.
    const CopyCase cases[] = {
        { "",     1, "",    TEXT_FITTED },
        { "a",    1, "",    TEXT_CUT },      // capacity 1 holds the terminator only
        { "abc",  4, "abc", TEXT_FITTED },   // capacity - 1 characters fit
        { "abcd", 4, "abc", TEXT_CUT },
        { "abc",  3, "ab",  TEXT_CUT },
        { "",     5, "",    TEXT_FITTED },
        { "abcdefgh", 9, "abcdefgh", TEXT_FITTED },
    };
    for (const CopyCase& c : cases) {
        Buffer<C> destination("");
        std::basic_string<C> source = Ascii<C>(c.source);
        EXPECT_EQ(CopyWideBounded(destination.text, source.c_str(), c.capacity), c.result)
            << c.source << " / " << c.capacity;
        EXPECT_EQ(destination.Str(), Ascii<C>(c.expected)) << c.source << " / " << c.capacity;
        // The empty initial text has its terminator at index 0, so even with capacity 1 everything
        // from the capacity on is still fill before the call.
        EXPECT_TRUE(destination.UntouchedFrom(c.capacity)) << c.source << " / " << c.capacity;
    }
}

TEST(BUILD_SUITE(BoundedText), copy_fits_or_cuts_within_the_capacity)
{
    // The macro takes the bare name of the template and instantiates it for each character type;
    // the trace names the form in which a check failed.
    FOR_BOTH_FORMS(Check_copy_fits_or_cuts_within_the_capacity);
}

template <class C>
void Check_copy_with_bad_arguments_gives_0_and_writes_nothing()
{
    // A text that differs from the source, so any write by the rejected calls would show in the
    // final comparison.
    Buffer<C> destination("keep");
    std::basic_string<C> source = Ascii<C>("new");
    EXPECT_EQ(CopyWideBounded(destination.text, source.c_str(), 0), TEXT_BAD_ARGUMENTS);
    // The cast gives the null pointer a character type, so that the call selects the form under
    // test.
    EXPECT_EQ(CopyWideBounded(destination.text, (const C*)nullptr, 8), TEXT_BAD_ARGUMENTS);
    EXPECT_EQ(CopyWideBounded((C*)nullptr, source.c_str(), 8), TEXT_BAD_ARGUMENTS);
    EXPECT_EQ(destination.Str(), Ascii<C>("keep"));
}

TEST(BUILD_SUITE(BoundedText), copy_with_bad_arguments_gives_0_and_writes_nothing)
{
    FOR_BOTH_FORMS(Check_copy_with_bad_arguments_gives_0_and_writes_nothing);
}

// The capacity is that of the whole destination, including the text it already holds, and not the
// room left for the source.
struct AppendCase {
    const char* initial;
    const char* source;
    size_t capacity;
    const char* expected;
    int result;
};

template <class C>
void Check_append_fits_or_cuts_within_the_whole_capacity()
{
    // "ab" in capacity 5 leaves room for two characters before the terminator, so "cde" is cut to
    // "cd". A text that already fills the capacity reports a cut even when the source is empty, as
    // in the last row.
    const AppendCase cases[] = {
        { "ab",    "cd",  5, "abcd",  TEXT_FITTED },
        { "ab",    "cde", 5, "abcd",  TEXT_CUT },
        { "",      "abc", 4, "abc",   TEXT_FITTED },
        { "abcd",  "",    5, "abcd",  TEXT_FITTED },   // capacity - 1 held, empty source
        { "abcd",  "x",   5, "abcd",  TEXT_CUT },      // capacity - 1 held, nothing fits
        { "abcde", "x",   5, "abcde", TEXT_CUT },      // capacity held: nothing appended
        { "abcdefg", "",  5, "abcdefg", TEXT_CUT },    // more than capacity held
    };
    for (const AppendCase& c : cases) {
        Buffer<C> destination(c.initial);
        // An identical second buffer, kept as the reference for cases in which not one byte may
        // change.
        Buffer<C> before(c.initial);
        std::basic_string<C> source = Ascii<C>(c.source);
        EXPECT_EQ(AppendWideBounded(destination.text, source.c_str(), c.capacity), c.result)
            << c.initial << " + " << c.source << " / " << c.capacity;
        EXPECT_EQ(destination.Str(), Ascii<C>(c.expected)) << c.initial << " + " << c.source;
        size_t initialLength = strlen(c.initial);
        // Such a text reaches past the capacity by itself: "abcde" has its terminator at index 5
        // with capacity 5. The fill check would fail there without any write, so the whole buffer
        // is compared with its twin.
        if (initialLength >= c.capacity) {
            // Nothing at all was written.
            EXPECT_EQ(0, memcmp(destination.text, before.text, sizeof(destination.text)))
                << c.initial;
        } else {
            EXPECT_TRUE(destination.UntouchedFrom(c.capacity)) << c.initial << " + " << c.source;
        }
    }
}

TEST(BUILD_SUITE(BoundedText), append_fits_or_cuts_within_the_whole_capacity)
{
    FOR_BOTH_FORMS(Check_append_fits_or_cuts_within_the_whole_capacity);
}

template <class C>
void Check_append_with_bad_arguments_gives_0()
{
    // All three calls are refused, so this text must come through them unchanged.
    Buffer<C> destination("ab");
    std::basic_string<C> source = Ascii<C>("cd");
    EXPECT_EQ(AppendWideBounded(destination.text, source.c_str(), 0), TEXT_BAD_ARGUMENTS);
    EXPECT_EQ(AppendWideBounded(destination.text, (const C*)nullptr, 8), TEXT_BAD_ARGUMENTS);
    EXPECT_EQ(AppendWideBounded((C*)nullptr, source.c_str(), 8), TEXT_BAD_ARGUMENTS);
    EXPECT_EQ(destination.Str(), Ascii<C>("ab"));
}

TEST(BUILD_SUITE(BoundedText), append_with_bad_arguments_gives_0)
{
    FOR_BOTH_FORMS(Check_append_with_bad_arguments_gives_0);
}

// The result here is plain 1 or 0, saying whether the suffix could be placed; a shortened text
// still counts as 1.
struct SuffixCase {
    const char* initial;
    const char* suffix;
    size_t capacity;
    const char* expected;
    int result;
};

template <class C>
void Check_a_fitted_suffix_cuts_the_text_so_that_it_always_fits()
{
    // The text keeps at most capacity - 1 - suffix length characters. For "abcdef" with "12" in 5
    // that is 2, giving "ab12"; for "abcde" in 6 it is 3, giving "abc12". A suffix of 5 in
    // capacity 5 leaves no place for the terminator, so the call gives 0 and the text stays.
    const SuffixCase cases[] = {
        { "abcdef", "12",    5, "ab12",  1 },
        { "abcde",  "12",    6, "abc12", 1 },
        { "ab",     "12",    8, "ab12",  1 },   // short text: simply appended
        { "",       "12",    3, "12",    1 },
        { "abc",    "1234",  5, "1234",  1 },   // capacity - 1 suffix replaces the text
        { "abc",    "12345", 5, "abc",   0 },   // suffix of capacity characters
        { "abc",    "",      1, "",      1 },   // empty suffix in capacity 1
        { "abc",    "",      8, "abc",   1 },
    };
    for (const SuffixCase& c : cases) {
        Buffer<C> destination(c.initial);
        std::basic_string<C> suffix = Ascii<C>(c.suffix);
        EXPECT_EQ(AppendSuffixFitted(destination.text, suffix.c_str(), c.capacity), c.result)
            << c.initial << " + " << c.suffix << " / " << c.capacity;
        EXPECT_EQ(destination.Str(), Ascii<C>(c.expected)) << c.initial << " + " << c.suffix;
        // Only a text that began within the capacity leaves pure fill behind it. "abcdef" with
        // capacity 5 still has its own 'f' at index 5, which would fail the check.
        if (strlen(c.initial) < c.capacity) {
            EXPECT_TRUE(destination.UntouchedFrom(c.capacity)) << c.initial << " + " << c.suffix;
        }
    }
}

TEST(BUILD_SUITE(BoundedText), a_fitted_suffix_cuts_the_text_so_that_it_always_fits)
{
    FOR_BOTH_FORMS(Check_a_fitted_suffix_cuts_the_text_so_that_it_always_fits);
}

template <class C>
void Check_a_fitted_suffix_with_bad_arguments_gives_0()
{
    // The suffix differs from the end of this text, so an append by one of the refused calls would
    // change the result.
    Buffer<C> destination("ab");
    std::basic_string<C> suffix = Ascii<C>("1");
    EXPECT_EQ(AppendSuffixFitted(destination.text, suffix.c_str(), 0), 0);
    EXPECT_EQ(AppendSuffixFitted(destination.text, (const C*)nullptr, 8), 0);
    EXPECT_EQ(AppendSuffixFitted((C*)nullptr, suffix.c_str(), 8), 0);
    EXPECT_EQ(destination.Str(), Ascii<C>("ab"));
}

TEST(BUILD_SUITE(BoundedText), a_fitted_suffix_with_bad_arguments_gives_0)
{
    FOR_BOTH_FORMS(Check_a_fitted_suffix_with_bad_arguments_gives_0);
}

template <class C>
void Check_length_counts_characters_before_the_terminator()
{
    // A null pointer counts as an empty text.
    EXPECT_EQ(WideLength((const C*)nullptr), 0u);
    EXPECT_EQ(WideLength(Ascii<C>("").c_str()), 0u);
    EXPECT_EQ(WideLength(Ascii<C>("abc").c_str()), 3u);
    // Seven letters, a space and six letters make 14 in both forms: the length is in characters,
    // although the UTF-16 text takes 28 bytes.
    EXPECT_EQ(WideLength(Ascii<C>("Velmora Design").c_str()), 14u);
}

TEST(BUILD_SUITE(BoundedText), length_counts_characters_before_the_terminator)
{
    FOR_BOTH_FORMS(Check_length_counts_characters_before_the_terminator);
}

// The build's own text form (TCHAR) reaches the matching overload.
TEST(BUILD_SUITE(BoundedTextBuildForm), tchar_text_uses_the_build_form)
{
    // Exactly enough for the seven letters of "Kestrin" and the terminator, so the copy fits with
    // nothing to spare.
    TCHAR name[8];
    EXPECT_EQ(CopyWideBounded(name, TEXT("Kestrin"), 8), TEXT_FITTED);
    // Two suffix characters and the terminator leave 8 - 1 - 2 = 5 for the text, so "Kestrin" is
    // cut to "Kestr" before " 2" is added.
    EXPECT_EQ(AppendSuffixFitted(name, TEXT(" 2"), 8), 1);
    EXPECT_EQ(tstring(name), tstring(TEXT("Kestr 2")));
    EXPECT_EQ(WideLength(name), 7u);
}

} // namespace
