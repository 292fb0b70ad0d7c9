// An independent double-precision statement of the tint and compositing
// formula, one pixel at a time, built with the same floating-point options
// as the applet's own code (SSE2 doubles, no fused operations).
#include "reference_blend.h"

#include <math.h>

static uint8_t Byte(double v)
{
    return (uint8_t)trunc(v);
}

ReferencePixel ReferenceBlend(ReferencePixel p, uint8_t maskByte, const uint8_t colour[3],
                              const ReferencePixel* background, int intensity)
{
    if (intensity == 0)
        return p;
    double d = ((double)maskByte * (double)intensity) / 65025.0;
    double e = 1.0 - d;
    ReferencePixel t;
    t.b = Byte((double)p.b * e + (double)colour[0] * d);
    t.g = Byte((double)p.g * e + (double)colour[1] * d);
    t.r = Byte((double)p.r * e + (double)colour[2] * d);
    t.a = Byte((d + e * ((double)p.a / 255.0)) * 255.0);
    if (!background)
        return t;
    double m = (double)t.a / 255.0;
    ReferencePixel c;
    c.b = Byte((double)background->b * (1.0 - m) + (double)t.b * m);
    c.g = Byte((double)background->g * (1.0 - m) + (double)t.g * m);
    c.r = Byte((double)background->r * (1.0 - m) + (double)t.r * m);
    c.a = 255;
    return c;
}
