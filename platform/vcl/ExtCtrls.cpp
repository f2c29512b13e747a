/*
 * TImage shows a picture as a QLabel's pixmap; loading a picture, or turning AutoSize on, resizes
 * the label to that picture.
 */
#include "ExtCtrls.h"

#include <QLabel>
#include <QPixmap>

TImage::TImage(TComponent* AOwner) : TControl(AOwner, new QLabel) {}

QLabel* TImage::Label() const {
    return static_cast<QLabel*>(Widget());
}

bool TImage::LoadFromData(const void* data, std::size_t size) {
    QPixmap pixmap;
    // On failure the label keeps its previous picture.
    if (!pixmap.loadFromData(static_cast<const uchar*>(data), static_cast<uint>(size)))
        return false;
    Label()->setPixmap(pixmap);
    AdjustSize();
    return true;
}

void TImage::SetAutoSize(bool value) {
    FAutoSize = value;
    AdjustSize();
}

bool TImage::Empty() const {
    return Label()->pixmap().isNull();
}

void TImage::AdjustSize() {
    // With AutoSize off or no picture, the size stays as last set.
    if (FAutoSize && !Empty()) Label()->resize(Label()->pixmap().size());
}
