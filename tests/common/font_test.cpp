// Bold and italic variants of the default GUI font, in the build under test.
#include <gtest/gtest.h>

#include "common_test_support.h"
#include "textutil.h"

namespace {

// One style value with the weight and italic flag its font must have.
struct FontCase {
    unsigned style;
    LONG weight;
    BYTE italic;
};

// The stock font is read once as the reference. Style 5, for example, must give weight 700 and
// italic 1, while height, face name and the other compared fields equal the reference.
TEST(BUILD_SUITE(GuiFont), takes_weight_and_italic_from_the_style_and_all_else_from_the_gui_font)
{
    LOGFONT gui = {};
    ASSERT_NE(GetObject(GetStockObject(DEFAULT_GUI_FONT), sizeof(gui), &gui), 0);
    const FontCase cases[] = {
        { 0, 400, 0 },
        { GUI_FONT_BOLD, 700, 0 },
        { GUI_FONT_ITALIC, 400, 1 },
        { GUI_FONT_BOLD | GUI_FONT_ITALIC, 700, 1 },   // 5: bold italic
        { 2, 400, 0 },                                  // other bits change nothing
    };
    for (const FontCase& c : cases) {
        HFONT font = CreateGuiFont(c.style);
        ASSERT_NE(font, nullptr) << c.style;
        // Even style 0, which asks for no change, must give a separate font, since the caller
        // deletes what it receives.
        EXPECT_NE(font, (HFONT)GetStockObject(DEFAULT_GUI_FONT)) << "a new font, owned by the caller";
        LOGFONT made = {};
        ASSERT_EQ(GetObject(font, sizeof(made), &made), (int)sizeof(made)) << c.style;
        // The weight is compared with a fixed 400 or 700, not with the stock font's own weight.
        EXPECT_EQ(made.lfWeight, c.weight) << c.style;
        EXPECT_EQ(made.lfItalic, c.italic) << c.style;
        EXPECT_EQ(made.lfHeight, gui.lfHeight) << c.style;
        EXPECT_EQ(made.lfWidth, gui.lfWidth) << c.style;
        EXPECT_EQ(made.lfEscapement, gui.lfEscapement) << c.style;
        EXPECT_EQ(made.lfOrientation, gui.lfOrientation) << c.style;
        EXPECT_EQ(made.lfUnderline, gui.lfUnderline) << c.style;
        EXPECT_EQ(made.lfStrikeOut, gui.lfStrikeOut) << c.style;
        EXPECT_EQ(made.lfCharSet, gui.lfCharSet) << c.style;
        EXPECT_EQ(made.lfPitchAndFamily, gui.lfPitchAndFamily) << c.style;
        EXPECT_EQ(tstring(made.lfFaceName), tstring(gui.lfFaceName)) << c.style;
        // Each pass frees its font; a successful delete also shows that the handle was still
        // valid.
        EXPECT_TRUE(DeleteObject(font)) << c.style;
    }
}

} // namespace
