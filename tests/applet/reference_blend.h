#ifndef KESTRIN_TESTS_REFERENCE_BLEND_H
#define KESTRIN_TESTS_REFERENCE_BLEND_H
#include <stdint.h>

struct ReferencePixel {
    uint8_t b, g, r, a;
};

// Tint through one mask byte, then (with a background) composite over it.
ReferencePixel ReferenceBlend(ReferencePixel pixel, uint8_t maskByte, const uint8_t colour[3],
                              const ReferencePixel* background, int intensity);
#endif
