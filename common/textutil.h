// Small building blocks every Kestrin program compiles in: bounded text
// operations with a capacity in characters (terminator included), the CRC-32
// of records and macros, a seeded generator, an in-place randomized sort and
// the bold/italic variants of the default GUI font.
//
// The text operations exist for 8-bit and for UTF-16 text under the same
// names, in both builds of the library: TCHAR text picks the build's own form,
// and WCHAR file fields use the UTF-16 form in the narrow build as well.
#ifndef KESTRIN_TEXTUTIL_H
#define KESTRIN_TEXTUTIL_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

// Results of the text operations.
enum {
    TEXT_BAD_ARGUMENTS = 0,   // missing text or zero capacity
    TEXT_FITTED        = 1,   // the whole text fitted
    TEXT_CUT           = 2    // the text was cut to the capacity
};

// Characters before the terminator; 0 for a missing text.
size_t WideLength(const char* text);
size_t WideLength(const WCHAR* text);

// Copies source into destination (capacity characters, terminator included).
int CopyWideBounded(char* destination, const char* source, size_t capacity);
int CopyWideBounded(WCHAR* destination, const WCHAR* source, size_t capacity);

// Appends source to the text in destination, whose whole buffer holds
// capacity characters.
int AppendWideBounded(char* destination, const char* source, size_t capacity);
int AppendWideBounded(WCHAR* destination, const WCHAR* source, size_t capacity);

// Puts suffix at the end of the text, cutting the text so that the suffix
// always fits within capacity.  1 when placed; 0 for bad arguments or a
// suffix that cannot fit even alone (destination unchanged).
int AppendSuffixFitted(char* destination, const char* suffix, size_t capacity);
int AppendSuffixFitted(WCHAR* destination, const WCHAR* suffix, size_t capacity);

// A fixed text field read from a file may lack its terminator; its last
// character then becomes the terminator, so no reader of the text runs past
// the field.  A field that has one keeps every character.
void TerminateField(WCHAR* field, size_t chars);

// Standard CRC-32 (zlib/PNG).  The running CRC is read from *crc (0 when crc
// is null), the new CRC stored back there and returned; when byteSum is given
// the unsigned bytes are added to it.  Continuing from an earlier result gives
// the CRC of the concatenated data.
uint32_t Crc32Update(const void* data, size_t length, uint32_t* crc, uint32_t* byteSum);

// Exchanges two byte ranges of count bytes.
void SwapBytes(void* first, void* second, size_t count);

// Process-wide generator: 0 to 32767.  The state is 1 at start.
int NextRandom();
void SeedRandom(uint32_t seed);

// Comparison of two elements: negative, zero or positive.
typedef int (*ElementCompare)(const void* first, const void* second);

// Pieces of SortElements; they use the element size and comparison that the
// running SortElements call set.
void MoveMedianToFront(void* destination, void* a, void* b, void* c);
void QuickSortRange(void* first, void* end);

// Sorts count elements of size bytes in place.  Seeded with a fixed value, so
// the same input always gives the same order (equal elements included).
// Returns 0.  One sort at a time; compare must not start another.
int SortElements(void* elements, size_t count, size_t size, ElementCompare compare);

// Style bits of CreateGuiFont.
enum {
    GUI_FONT_BOLD   = 0x1,
    GUI_FONT_ITALIC = 0x4
};

// A new font like DEFAULT_GUI_FONT, weight 700 with GUI_FONT_BOLD (else 400),
// italic with GUI_FONT_ITALIC.  The caller deletes it.
HFONT CreateGuiFont(unsigned style);

#endif
