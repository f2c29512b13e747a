#include "frmAbout.h"

TFormAbout* FormAbout = nullptr;

TFormAbout::TFormAbout(TComponent* AOwner) : TForm(AOwner) {
    SetBorderStyle(bsDialog);
    SetCaption("About...");
    SetClientWidth(290);
    SetClientHeight(171);
    SetColor(clBtnFace);
    SetPosition(poScreenCenter);
}
