/*
 * Checks the colour tables built for each screen kind by mapping 15-bit colours to 8-bit channels,
 * then checks the lookup of kinds by name and the answer for a null table.
 */
#include <gtest/gtest.h>

#include "gpu/color_lut.h"

TEST(ColorLut, ScreenModels) {
  struct Row {
    int kind;
    uint16_t colour;
    int r, g, b;
  };
  // Red sits in the low five bits: 0010h is red 16, and 16 * 255 / 31 rounds to 132. Kinds 1 to 3
  // lift black above zero, by a different amount each.
  const Row rows[] = {{0, 0x7FFF, 255, 255, 255}, {0, 0, 0, 0, 0},   {0, 0x0010, 132, 0, 0},
                      {1, 0, 13, 13, 13},          {2, 0, 29, 29, 29}, {3, 0, 7, 7, 7}};
  for (const Row& r : rows) {
    ColorLutParams p{r.kind, -1.0, 0};
    ColorLut* lut = color_lut_create(&p);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(lut), r.kind == 0);
    uint8_t cr, cg, cb;
    color_lut_map555(lut, r.colour, &cr, &cg, &cb);
    EXPECT_EQ(cr, r.r) << r.kind;
    EXPECT_EQ(cg, r.g) << r.kind;
    EXPECT_EQ(cb, r.b) << r.kind;
    color_lut_destroy(lut);
  }
}

TEST(ColorLut, CompositeWhiteIsDimmedAndNamesAreExact) {
  ColorLutParams p{2, -1.0, 0};
  ColorLut* lut = color_lut_create(&p);
  uint8_t r, g, b;
  color_lut_map555(lut, 0xFFFF, &r, &g, &b);
  EXPECT_TRUE(r < 255 || g < 255 || b < 255);
  color_lut_destroy(lut);
  int kind = -1;
  EXPECT_EQ(screen_kind_from_name("trinitron", &kind), 1);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(screen_kind_from_name("CRT", &kind), 0);
  EXPECT_EQ(screen_kind_from_name(nullptr, &kind), 0);
  EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
}
