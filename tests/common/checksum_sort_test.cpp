// CRC-32, the seeded generator and the randomized in-place sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kestrin_types.h"
#include "textutil.h"

namespace {

// One-pass CRC from a zero start, the reference that the tests compare continued runs with.
uint32_t CrcOf(const std::string& bytes)
{
    uint32_t crc = 0;
    return Crc32Update(bytes.data(), bytes.size(), &crc, nullptr);
}

struct CrcCase {
    std::string data;
    uint32_t crc;
};

TEST(Crc32, matches_the_standard_check_values)
{
    // The 32-byte rows use the counted string constructor, because a literal taken as a C string
    // would end at its first zero byte.
    const CrcCase cases[] = {
        { "123456789", 0xCBF43926u },   // the check value of CRC-32/ISO-HDLC
        { "", 0x00000000u },
        { "The quick brown fox jumps over the lazy dog", 0x414FA339u },
        { std::string(32, '\0'), 0x190A55ADu },
        { std::string(32, '\xFF'), 0xFF6CAB0Bu },
    };
    for (const CrcCase& c : cases) {
        uint32_t stored = 0;
        EXPECT_EQ(Crc32Update(c.data.data(), c.data.size(), &stored, nullptr), c.crc) << c.data;
        EXPECT_EQ(stored, c.crc) << "the result is also stored";
    }
}

TEST(Crc32, continuing_from_a_stored_value_gives_the_crc_of_the_concatenation)
{
    // The stored value is the finished CRC of "ab" and goes back in unchanged, so a caller needs
    // no closing step between or after the pieces.
    uint32_t crc = 0;
    Crc32Update("ab", 2, &crc, nullptr);
    EXPECT_EQ(Crc32Update("c", 1, &crc, nullptr), CrcOf("abc"));

    std::string data;
    // The multiplier is odd, so the low byte runs through all 256 values before repeating: 13, 252
    // and so on. Bytes above 0x7F are therefore covered.
    for (int i = 0; i < 1000; ++i)
        data.push_back((char)((i * 7919 + 13) & 0xFF));
    const uint32_t whole = CrcOf(data);
    // Splits at 0 and 1000 make one of the two calls empty; 255 and 256 lie on either side of a
    // full byte range.
    for (size_t split : { 0u, 1u, 3u, 255u, 256u, 500u, 999u, 1000u }) {
        uint32_t running = 0;
        Crc32Update(data.data(), split, &running, nullptr);
        Crc32Update(data.data() + split, data.size() - split, &running, nullptr);
        EXPECT_EQ(running, whole) << "split at " << split;
    }
}

TEST(Crc32, zero_bytes_return_and_store_the_incoming_value)
{
    // A start other than 0 tells "hands back the incoming value" apart from "resets to 0".
    uint32_t crc = 0x12345678u;
    EXPECT_EQ(Crc32Update("x", 0, &crc, nullptr), 0x12345678u);
    EXPECT_EQ(crc, 0x12345678u);
    uint32_t fresh = 0;
    EXPECT_EQ(Crc32Update(nullptr, 0, &fresh, nullptr), 0u);
}

TEST(Crc32, without_a_crc_variable_it_starts_from_0)
{
    EXPECT_EQ(Crc32Update("123456789", 9, nullptr, nullptr), 0xCBF43926u);
}

TEST(Crc32, the_byte_sum_adds_unsigned_bytes_to_the_running_sum)
{
    uint32_t crc = 0, sum = 0;
    Crc32Update("123456789", 9, &crc, &sum);
    EXPECT_EQ(sum, 477u);   // 0x31 + ... + 0x39
    // Four bytes of 255 add 1020, giving 1497; read as signed chars they would each subtract 1 and
    // give 473.
    Crc32Update("\xFF\xFF\xFF\xFF", 4, &crc, &sum);
    EXPECT_EQ(sum, 477u + 4 * 255u) << "bytes above 0x7F count as unsigned";
    EXPECT_EQ(crc, CrcOf("123456789\xFF\xFF\xFF\xFF"));

    uint32_t wrapping = 0xFFFFFFFFu;
    Crc32Update("\x01", 1, nullptr, &wrapping);
    EXPECT_EQ(wrapping, 0u) << "the sum runs modulo 2^32";
}

TEST(RandomGenerator, seed_1_gives_the_known_first_results)
{
    SeedRandom(1);
    EXPECT_EQ(NextRandom(), 16211);
    EXPECT_EQ(NextRandom(), 22643);
    EXPECT_EQ(NextRandom(), 29258);
}

TEST(RandomGenerator, results_stay_within_0_to_32767_and_repeat_after_reseeding)
{
    SeedRandom(CHECKSUM_PLACEHOLDER);
    std::vector<int> first;
    // Each bound starts at the opposite end of the range, so the draws themselves must pull it to
    // where the checks below want it.
    int low = 32767, high = 0;
    for (int i = 0; i < 100000; ++i) {
        int r = NextRandom();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        low = std::min(low, r);
        high = std::max(high, r);
        if (i < 50)
            first.push_back(r);
    }
    // Evenly spread results would hit the lowest 16 of the 32768 values about 49 times in 100000
    // draws, and the highest 16 as often, so a generator confined to part of the range fails here.
    EXPECT_LT(low, 16);
    EXPECT_GT(high, 32751);
    SeedRandom(CHECKSUM_PLACEHOLDER);
    for (int expected : first)
        EXPECT_EQ(NextRandom(), expected);
}

TEST(SwapBytes, exchanges_two_ranges_byte_by_byte)
{
    char a[] = "abcdef", b[] = "uvwxyz";
    SwapBytes(a, b, 3);
    EXPECT_STREQ(a, "uvwdef");
    EXPECT_STREQ(b, "abcxyz");
    SwapBytes(a, b, 0);
    EXPECT_STREQ(a, "uvwdef");
    // Both ranges are the same memory here; an exchange built on XOR would clear it instead of
    // leaving it as it was.
    SwapBytes(a, a, 6);
    EXPECT_STREQ(a, "uvwdef");
}

// ---- the sort ----

// An element with a key that the comparison sees and a tag that it does not,
// so that the order of equal keys shows.
struct Element {
    int key;
    int tag;
};

// Runs on across sorts, so a test that reads it sets it to 0 first.
int g_compareCalls = 0;
int CompareKeys(const void* a, const void* b)
{
    ++g_compareCalls;
    int x = static_cast<const Element*>(a)->key, y = static_cast<const Element*>(b)->key;
    // Compares rather than subtracts, since x - y can overflow for keys of opposite sign.
    return x < y ? -1 : (x > y ? 1 : 0);
}

int CompareInts(const void* a, const void* b)
{
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Repeatable test data: the same arguments give the same elements. The generator state is local,
// so building input does not disturb the sequence of NextRandom. The tag records the starting
// position, and a keyRange of 0 makes all keys 0 without dividing by zero.
std::vector<Element> MakeElements(size_t count, int keyRange, uint32_t seed)
{
    std::vector<Element> v(count);
    uint32_t s = seed;
    for (size_t i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps modulo 2^32. The shift below drops the low bits, which repeat
        // after short periods in such a generator.
        s = s * 1664525u + 1013904223u;
        v[i].key = keyRange ? (int)((s >> 8) % (uint32_t)keyRange) : 0;
        v[i].tag = (int)i;
    }
    return v;
}

bool SortedByKey(const std::vector<Element>& v)
{
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i - 1].key > v[i].key)
            return false;
    return true;
}

// Takes copies because it reorders both. Tags are unique in the input, so ordering by tag lines up
// the same elements: a lost or doubled element shows as a wrong tag, a torn one as a key that no
// longer fits its tag.
bool SamePermutation(std::vector<Element> a, std::vector<Element> b)
{
    auto byTag = [](const Element& x, const Element& y) { return x.tag < y.tag; };
    std::sort(a.begin(), a.end(), byTag);
    std::sort(b.begin(), b.end(), byTag);
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].tag != b[i].tag || a[i].key != b[i].key)
            return false;
    return a.size() == b.size();
}

TEST(SortElements, zero_or_one_element_is_left_alone_without_a_comparison)
{
    Element one[1] = { { 5, 0 } };
    g_compareCalls = 0;
    EXPECT_EQ(SortElements(one, 0, sizeof(Element), CompareKeys), 0);
    EXPECT_EQ(SortElements(one, 1, sizeof(Element), CompareKeys), 0);
    EXPECT_EQ(g_compareCalls, 0);
    EXPECT_EQ(one[0].key, 5);
}

TEST(SortElements, sorts_many_inputs_including_equal_elements)
{
    // Counts go 2, 3, ... 40, then 57, 74 and on to 295, so each small size is tried, including
    // both sides of the change of pivot choice at 25.
    for (size_t count = 2; count <= 300; count += (count < 40 ? 1 : 17)) {
        // Ranges 0 and 1 both make every key 0; 3 and 50 give many ties in the longer inputs, and
        // 1000000 few.
        for (int keyRange : { 0, 1, 3, 50, 1000000 }) {
            std::vector<Element> input = MakeElements(count, keyRange, (uint32_t)(count * 31 + keyRange));
            std::vector<Element> v = input;
            ASSERT_EQ(SortElements(v.data(), v.size(), sizeof(Element), CompareKeys), 0);
            ASSERT_TRUE(SortedByKey(v)) << count << " elements, keys below " << keyRange;
            ASSERT_TRUE(SamePermutation(v, input)) << count << " elements, keys below " << keyRange;
        }
    }
}

TEST(SortElements, sorts_ordered_reversed_and_organ_pipe_inputs)
{
    const size_t count = 1000;
    // Rising 0 to 999, falling 1000 to 1, and a peak: 0 to 499, then 500 down to 1, where 1 to 499
    // each occur twice.
    std::vector<int> shapes[3];
    for (size_t i = 0; i < count; ++i) {
        shapes[0].push_back((int)i);
        shapes[1].push_back((int)(count - i));
        shapes[2].push_back((int)(i < count / 2 ? i : count - i));
    }
    for (std::vector<int>& v : shapes) {
        std::vector<int> expected = v;
        std::sort(expected.begin(), expected.end());
        SortElements(v.data(), v.size(), sizeof(int), CompareInts);
        EXPECT_EQ(v, expected);
    }
}

TEST(SortElements, works_for_elements_of_odd_sizes)
{
    // 3-byte elements: the first byte is the key.
    unsigned char bytes[3 * 40];
    // Only 11 different keys among 40 elements, so ties occur. The third byte is derived from the
    // key, for example key 4 with 0xA4, which lets the check below notice an element whose bytes
    // were separated.
    for (int i = 0; i < 40; ++i) {
        bytes[3 * i] = (unsigned char)((i * 37) % 11);
        bytes[3 * i + 1] = (unsigned char)i;
        bytes[3 * i + 2] = (unsigned char)(0xA0 + bytes[3 * i]);
    }
    // Subtracting is fine here: the bytes widen to int and differ by at most 255.
    SortElements(bytes, 40, 3, [](const void* a, const void* b) {
        return (int)*static_cast<const unsigned char*>(a) - (int)*static_cast<const unsigned char*>(b);
    });
    for (int i = 0; i < 40; ++i) {
        if (i) {
            EXPECT_LE(bytes[3 * (i - 1)], bytes[3 * i]);
        }
        EXPECT_EQ(bytes[3 * i + 2], 0xA0 + bytes[3 * i]) << "element bytes stay together";
    }
}

TEST(SortElements, the_same_input_always_gives_the_same_order_of_equal_elements)
{
    // Four keys over 500 elements leave long runs of ties, and the tags show how each run was
    // ordered.
    std::vector<Element> input = MakeElements(500, 4, 77);
    std::vector<Element> first = input;
    SortElements(first.data(), first.size(), sizeof(Element), CompareKeys);

    // Another sort and other generator use in between change nothing: every
    // sort starts from the same seed.
    std::vector<Element> other = MakeElements(90, 1000, 5);
    SortElements(other.data(), other.size(), sizeof(Element), CompareKeys);
    SeedRandom(12345);
    NextRandom();

    std::vector<Element> second = input;
    SortElements(second.data(), second.size(), sizeof(Element), CompareKeys);
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(first[i].tag, second[i].tag) << "position " << i;
}

// The pivot is the element at the front when the partition makes its first
// comparison, of the second element against the front one.
const Element* g_sortBase = nullptr;
// -1 means not seen yet; real tags start at 0.
int g_pivotTag = -1;
int ComparePivotWatch(const void* a, const void* b)
{
    // The first match is kept, because later partitions can compare the same two places again when
    // other elements stand there. By then the pivot has been moved to the front, so the tag there
    // names its original position.
    if (g_pivotTag < 0 && a == g_sortBase + 1 && b == g_sortBase)
        g_pivotTag = g_sortBase->tag;
    return CompareKeys(a, b);
}

// Distinct keys in a scrambled order: key of position i.
std::vector<Element> Scrambled(size_t count)
{
    // Keys differ from each other as long as count is not a multiple of 7. For 25 elements they
    // begin 30, 100, 170, 240, 60.
    std::vector<Element> v(count);
    for (size_t i = 0; i < count; ++i) {
        v[i].key = (int)((i * 7 + 3) % count) * 10;
        v[i].tag = (int)i;
    }
    return v;
}

// Repeats the draw expected of a sort's first partition: same seed, one result, reduced to an
// index below count.
int FirstRandomIndex(size_t count)
{
    SeedRandom(CHECKSUM_PLACEHOLDER);
    return NextRandom() % (int)count;
}

// Returns the pivot's original index, since Scrambled sets each tag to its position. The base
// address must be taken from the very vector that is sorted, as the watch recognises elements by
// address.
int PivotOfSort(std::vector<Element>& v)
{
    g_sortBase = v.data();
    g_pivotTag = -1;
    SortElements(v.data(), v.size(), sizeof(Element), ComparePivotWatch);
    return g_pivotTag;
}

TEST(SortElements, up_to_24_elements_take_a_random_pivot)
{
    for (size_t count : { 2u, 3u, 7u, 24u }) {
        std::vector<Element> v = Scrambled(count);
        int r = FirstRandomIndex(count);
        EXPECT_EQ(PivotOfSort(v), r) << count << " elements";
        EXPECT_TRUE(SortedByKey(v));
    }
}

TEST(SortElements, from_25_elements_on_the_pivot_is_the_median_of_three)
{
    int checked = 0;
    for (size_t count : { 25u, 26u, 27u, 40u, 64u, 101u }) {
        std::vector<Element> v = Scrambled(count);
        int r = FirstRandomIndex(count);
        // When the random index falls on the front or middle element there are no three separate
        // candidates, so the count is skipped.
        if (r == 0 || r == (int)count / 2)
            continue;
        // The randomly chosen candidate gets the largest key, so the median
        // of the three is never the element a random pivot would take.
        v[r].key = 1000000;
        // With the largest key at r, the median is the larger of the other two. For 25 elements
        // the front has 30 and position 12 has 120, so 12 is expected.
        int median = v[0].key > v[count / 2].key ? 0 : (int)count / 2;
        EXPECT_EQ(PivotOfSort(v), median) << count << " elements";
        EXPECT_TRUE(SortedByKey(v));
        ++checked;
    }
    // Skipped counts must not leave the test empty: at least three of the six have to reach the
    // comparison.
    EXPECT_GE(checked, 3);
}

struct MedianCase {
    int a, b, c;
    int median;
};

TEST(MoveMedianToFront, puts_the_median_of_three_into_the_destination)
{
    // All six orders of three different values, then each placing of an equal larger pair, then
    // three equal values.
    const MedianCase cases[] = {
        { 1, 2, 3, 2 }, { 1, 3, 2, 2 }, { 2, 1, 3, 2 }, { 2, 3, 1, 2 },
        { 3, 1, 2, 2 }, { 3, 2, 1, 2 }, { 5, 5, 1, 5 }, { 1, 5, 5, 5 },
        { 5, 1, 5, 5 }, { 4, 4, 4, 4 },
    };
    for (const MedianCase& c : cases) {
        // The destination is the first candidate, as in the sort.
        int v[5] = { c.a, 9, c.b, 9, c.c };
        int sortDummy[2] = { 0, 0 };
        // SortElements sets the element size and comparison that the median
        // choice uses.
        SortElements(sortDummy, 2, sizeof(int), CompareInts);
        MoveMedianToFront(&v[0], &v[0], &v[2], &v[4]);
        EXPECT_EQ(v[0], c.median) << c.a << " " << c.b << " " << c.c;
        // Sorted copies ignore where the candidates ended up and show only whether each value is
        // still there.
        std::vector<int> after = { v[0], v[2], v[4] }, before = { c.a, c.b, c.c };
        std::sort(after.begin(), after.end());
        std::sort(before.begin(), before.end());
        EXPECT_EQ(after, before) << "the candidates are exchanged, not copied";
    }
}

TEST(MoveMedianToFront, fills_a_separate_destination_by_exchange)
{
    int sortDummy[2] = { 0, 0 };
    SortElements(sortDummy, 2, sizeof(int), CompareInts);
    // The destination holds a value that is no candidate: the median 5 moves into d, and the 100
    // must turn up where the 5 was.
    int d = 100, a = 7, b = 3, c = 5;
    MoveMedianToFront(&d, &a, &b, &c);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(c, 100);
}

} // namespace
