#pragma once
// The built-in skin: backgrounds, LEDs, knob faces and indicators 490 to 504 as ":/skin/<n>.png"
// and ":/skin/<n>@2x.png", and the icons as ":/icons/<n>.png" and ":/icons/<n>@2x.png". They
// are drawn at build time by tavo_skin_art from the default element rectangles.
#include <array>

namespace tavo::ui {

constexpr int kSkinArtFirst = 490;
constexpr int kSkinArtLast = 504;
constexpr std::array<int, 7> kSkinArtIcons = {101, 153, 154, 155, 159, 161, 162};

// Makes the resources above available; the library is static, so a program that uses them must
// call this once before loading any (later calls do nothing).
void InitSkinArt();

}  // namespace tavo::ui
