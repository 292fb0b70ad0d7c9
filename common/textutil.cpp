#include "textutil.h"
#include "kestrin_types.h"

namespace {

template <class C>
size_t LengthOf(const C* text)
{
    if (!text)
        return 0;
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Leaves a terminated text whenever the arguments are valid. With capacity 4, "abc" fits exactly,
// while "abcd" reaches i = 3 with a character left over, becomes "abc" and reports TEXT_CUT.
template <class C>
int CopyBounded(C* destination, const C* source, size_t capacity)
{
    if (!destination || !source || capacity == 0)
        return TEXT_BAD_ARGUMENTS;
    size_t i = 0;
    for (; source[i]; ++i) {
        if (i == capacity - 1) {
            destination[i] = 0;
            return TEXT_CUT;
        }
        destination[i] = source[i];
    }
    destination[i] = 0;
    return TEXT_FITTED;
}

// The end of the destination is looked for only within its capacity, so an
// unterminated buffer is never read beyond its end.
template <class C>
int AppendBounded(C* destination, const C* source, size_t capacity)
{
    if (!destination || !source || capacity == 0)
        return TEXT_BAD_ARGUMENTS;
    size_t used = 0;
    while (used < capacity && destination[used])
        ++used;
    // No terminator within the capacity: the buffer is left as it is and the text counts as cut.
    if (used >= capacity)
        return TEXT_CUT;
    return CopyBounded(destination + used, source, capacity - used);
}

template <class C>
int SuffixFitted(C* destination, const C* suffix, size_t capacity)
{
    if (!destination || !suffix || capacity == 0)
        return 0;
    size_t needed = LengthOf(suffix) + 1;
    if (needed > capacity)
        return 0;
    C* at = destination;
    size_t left = capacity;
    // Stops at the end of the text or where just the suffix and its terminator still fit. With
    // "abcdef", suffix ".x" and capacity 7, needed is 3, so it stops after four characters and
    // gives "abcd.x".
    while (*at && left > needed) {
        ++at;
        --left;
    }
    CopyBounded(at, suffix, left);
    return 1;
}

// Runs one byte through eight single-bit steps, lowest bit first. Index 128 is shifted down to 1
// in seven steps, and the eighth turns it into 0xEDB88320.
constexpr uint32_t CrcEntry(uint32_t index)
{
    uint32_t value = index;
    for (int bit = 0; bit < 8; ++bit)
        value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    return value;
}

struct CrcTable {
    uint32_t entry[256];
    constexpr CrcTable() : entry()
    {
        for (uint32_t i = 0; i < 256; ++i)
            entry[i] = CrcEntry(i);
    }
};

// Being constexpr, the table is ready before any code runs and does not depend on the order of
// static initialization.
constexpr CrcTable kCrcTable;
static_assert(kCrcTable.entry[1] == 0x77073096u, "reflected polynomial 0xEDB88320");
static_assert(kCrcTable.entry[255] == 0x2D02EF8Du, "reflected polynomial 0xEDB88320");

uint32_t g_randomState = 1;

// The sort context of the running SortElements call.
size_t g_sortSize = 0;
ElementCompare g_sortCompare = nullptr;

} // namespace

size_t WideLength(const char* text)  { return LengthOf(text); }
size_t WideLength(const WCHAR* text) { return LengthOf(text); }

int CopyWideBounded(char* d, const char* s, size_t c)   { return CopyBounded(d, s, c); }
int CopyWideBounded(WCHAR* d, const WCHAR* s, size_t c) { return CopyBounded(d, s, c); }

int AppendWideBounded(char* d, const char* s, size_t c)   { return AppendBounded(d, s, c); }
int AppendWideBounded(WCHAR* d, const WCHAR* s, size_t c) { return AppendBounded(d, s, c); }

int AppendSuffixFitted(char* d, const char* s, size_t c)   { return SuffixFitted(d, s, c); }
int AppendSuffixFitted(WCHAR* d, const WCHAR* s, size_t c) { return SuffixFitted(d, s, c); }

uint32_t Crc32Update(const void* data, size_t length, uint32_t* crc, uint32_t* byteSum)
{
    // The stored CRC is the inverted register. Undoing the inversion here and redoing it at the
    // end is what lets calls be chained; it also means that zero bytes or null data return the CRC
    // unchanged.
    uint32_t value = ~(crc ? *crc : 0u);
    uint32_t sum = byteSum ? *byteSum : 0u;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (!bytes)
        length = 0;
    for (size_t i = 0; i < length; ++i) {
        value = (value >> 8) ^ kCrcTable.entry[(value ^ bytes[i]) & 0xFF];
        sum += bytes[i];
    }
    value = ~value;
    if (crc)
        *crc = value;
    if (byteSum)
        *byteSum = sum;
    return value;
}

void SwapBytes(void* first, void* second, size_t count)
{
    unsigned char* a = static_cast<unsigned char*>(first);
    unsigned char* b = static_cast<unsigned char*>(second);
    for (size_t i = 0; i < count; ++i) {
        unsigned char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

int NextRandom()
{
    g_randomState = g_randomState * 1103515245u + 12345u;
    // Uses bits 1 to 15 of the state. From state 1 the low 16 bits become 32422, so the first
    // result is 16211.
    return (int)((g_randomState & 0xFFFF) >> 1);
}

void SeedRandom(uint32_t seed)
{
    g_randomState = seed;
}

// Finds the median in at most three comparisons and swaps it into destination, which may itself be
// one of the three, as in QuickSortRange.
void MoveMedianToFront(void* destination, void* a, void* b, void* c)
{
    void* median;
    if (g_sortCompare(a, b) > 0) {
        if (g_sortCompare(a, c) <= 0)
            median = a;
        else if (g_sortCompare(b, c) > 0)
            median = b;
        else
            median = c;
    } else {
        if (g_sortCompare(a, c) > 0)
            median = a;
        else if (g_sortCompare(b, c) > 0)
            median = c;
        else
            median = b;
    }
    if (median != destination)
        SwapBytes(median, destination, g_sortSize);
}

// Recurses into the smaller side only and loops over the larger one, which
// bounds the depth by the base-2 logarithm of the element count.
void QuickSortRange(void* first, void* end)
{
    const size_t s = g_sortSize;
    if (s == 0 || !g_sortCompare)
        return;
    char* lo = static_cast<char*>(first);
    char* hi = static_cast<char*>(end);
    for (;;) {
        size_t n = (size_t)(hi - lo) / s;
        if (n <= 1)
            return;
        // Both branches leave the pivot at lo, where the partition expects it. Up to 24 elements a
        // random one is enough; larger ranges take the median of the first, the middle and a
        // random element.
        if (n <= 24)
            SwapBytes(lo + (size_t)NextRandom() % n * s, lo, s);
        else
            MoveMedianToFront(lo, lo, lo + n / 2 * s, lo + (size_t)NextRandom() % n * s);

        char* i = lo;
        char* j = hi;
        for (;;) {
            i += s;
            // Both scans stop at elements equal to the pivot, so long runs of equal elements are
            // divided between the two sides. The bounds are needed because the pivot may be the
            // largest or smallest element.
            while (i < hi && g_sortCompare(i, lo) < 0)
                i += s;
            j -= s;
            while (j > lo && g_sortCompare(j, lo) > 0)
                j -= s;
            if (i < j)
                SwapBytes(i, j, s);
            else
                break;
        }

        // All other elements compared greater than the pivot, so it is already in place and only
        // the range behind it remains.
        if (j == lo) {
            lo += s;
            continue;
        }
        // Puts the pivot in its final position: nothing before it is greater and nothing behind it
        // is smaller, so neither side includes it again.
        SwapBytes(lo, j, s);
        if ((j - lo) < (hi - j - (ptrdiff_t)s)) {
            QuickSortRange(lo, j);
            lo = j + s;
        } else {
            QuickSortRange(j + s, hi);
            hi = j;
        }
    }
}

int SortElements(void* elements, size_t count, size_t size, ElementCompare compare)
{
    if (!elements || !compare || size == 0)
        return 0;
    g_sortSize = size;
    g_sortCompare = compare;
    SeedRandom(CHECKSUM_PLACEHOLDER);
    QuickSortRange(elements, static_cast<char*>(elements) + count * size);
    return 0;
}

HFONT CreateGuiFont(unsigned style)
{
    LOGFONT font = {};
    if (!GetObject(GetStockObject(DEFAULT_GUI_FONT), sizeof(font), &font))
        return nullptr;
    // Only weight and slant change; face, height and the other attributes come from the stock
    // font, which is itself left alone.
    font.lfWeight = (style & GUI_FONT_BOLD) ? FW_BOLD : FW_NORMAL;
    font.lfItalic = (style & GUI_FONT_ITALIC) ? TRUE : FALSE;
    return CreateFontIndirect(&font);
}

void TerminateField(WCHAR* field, size_t chars)
{
    for (size_t i = 0; i < chars; i++)
        if (field[i] == 0)
            return;
    if (chars)
        field[chars - 1] = 0;
}
