// Fonts, colours and icons as the forms describe them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class QFont;
class QIcon;

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

// A font by name and height. A negative height is the character height in
// pixels at 96 pixels per inch, a positive one the cell height.
struct TFont {
    std::string Name = "MS Sans Serif";
    int Height = -11;
    TFontStyles Style = 0;

    QFont ToQFont() const;
};

enum TColor { clBtnFace, clWindow, clWindowText };

// A picture for a window's title bar and the task bar.
class TIcon {
  public:
    TIcon();
    ~TIcon();
    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;

    // Reads icon file data (.ico, .png); false when it cannot be read.
    bool LoadFromData(const void* data, std::size_t size);
    bool Empty() const;
    const QIcon& Handle() const { return *FIcon; }

  private:
    std::unique_ptr<QIcon> FIcon;
};
