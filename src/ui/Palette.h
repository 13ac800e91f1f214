#pragma once
// The interface palette as calibrated RGB components 0…1, kept free of any toolkit type so that the
// text and decision functions can name their colours; the views turn them into QColor.

namespace quorvel {

struct Rgb {
    double r = 0, g = 0, b = 0, a = 1;
    constexpr bool operator==(const Rgb&) const = default;
};

namespace Palette {
inline constexpr Rgb cyan{0.0, 0.9, 1.0};
inline constexpr Rgb green{0.0, 1.0, 0.53};
inline constexpr Rgb amber{1.0, 0.84, 0.04};
inline constexpr Rgb orange{1.0, 0.42, 0.21};
inline constexpr Rgb red{1.0, 0.24, 0.36};
inline constexpr Rgb white{1.0, 1.0, 1.0};
constexpr Rgb grey(double level, double alpha = 1.0) { return {level, level, level, alpha}; }
constexpr Rgb withAlpha(Rgb c, double alpha) { return {c.r, c.g, c.b, alpha}; }

// Status texts the shell writes into the bubble.
inline constexpr Rgb errorRed = red;
inline constexpr Rgb successGreen = green;
inline constexpr Rgb workingGrey = grey(0.6);
} // namespace Palette

} // namespace quorvel
