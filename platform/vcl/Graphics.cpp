#include "Graphics.h"

#include <QFont>
#include <QIcon>
#include <QPixmap>

QFont TFont::ToQFont() const {
    QFont font(QString::fromStdString(Name));
    // A cell height holds the character height plus the internal leading,
    // about a fifth of it.
    font.setPixelSize(Height < 0 ? -Height : (Height * 4 + 2) / 5);
    font.setBold(Style & fsBold);
    font.setItalic(Style & fsItalic);
    font.setUnderline(Style & fsUnderline);
    font.setStrikeOut(Style & fsStrikeOut);
    return font;
}

TIcon::TIcon() : FIcon(std::make_unique<QIcon>()) {}
TIcon::~TIcon() = default;

bool TIcon::LoadFromData(const void* data, std::size_t size) {
    QPixmap pixmap;
    if (!pixmap.loadFromData(static_cast<const uchar*>(data), static_cast<uint>(size)))
        return false;
    *FIcon = QIcon(pixmap);
    return true;
}

bool TIcon::Empty() const {
    return FIcon->isNull();
}
