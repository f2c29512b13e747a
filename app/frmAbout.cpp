/*
 * Builds the About dialog in code. LoadFormAbout sets the form's own properties, then creates the
 * labels, the two icon images and the OK button with the form as their owner, and keeps each
 * pointer in the form's public fields. The constructor runs it once.
 */
#include "frmAbout.h"

#include "app/ProgramResources.h"

#include <span>

TFormAbout* FormAbout = nullptr;

namespace {

// Creates a label owned by the form with its bounds and caption set. The caller stores the
// returned pointer in the matching field.
TLabel* MakeLabel(TFormAbout& Form, int Left, int Top, int Width, int Height, const char* Text) {
    auto* label = new TLabel(&Form);
    label->SetBounds(Left, Top, Width, Height);
    label->SetCaption(Text);
    return label;
}

// Auto-size is switched on before the data is loaded, so the loaded icon decides the final size.
// The 32 by 32 bounds only fix the position.
TImage* MakeImage(TFormAbout& Form, int Left, int Top, std::span<const std::uint8_t> Icon) {
    auto* image = new TImage(&Form);
    image->SetBounds(Left, Top, 32, 32);
    image->SetAutoSize(true);
    image->LoadFromData(Icon.data(), Icon.size());
    return image;
}

// The form description: the form's settings, then its controls in order.
void LoadFormAbout(TFormAbout& Form) {
    // A negative height sets the character height in pixels, like the form's default -11. Only the
    // product name uses this larger bold font.
    TFont big;
    big.Height = -16;
    big.Style = fsBold;

    Form.SetBorderStyle(bsDialog);
    Form.SetBorderIcons(biSystemMenu);
    Form.SetCaption("About...");
    Form.SetClientWidth(290);
    Form.SetClientHeight(171);
    Form.SetColor(clBtnFace);
    Form.SetFont(TFont{});  // "MS Sans Serif", height -11, regular
    Form.SetPosition(poScreenCenter);

    Form.Label1 = MakeLabel(Form, 56, 8, 69, 20, "Kestivar");
    Form.Label1->SetFont(big);
    Form.Label2 = MakeLabel(Form, 56, 32, 120, 13, "Version 1.0 (2002/08/17)");
    Form.Label3 = MakeLabel(Form, 56, 56, 130, 13, "This program is freeware.");
    Form.Label4 = MakeLabel(Form, 56, 104, 56, 13, "Written by:");
    Form.Label5 = MakeLabel(Form, 56, 120, 69, 13, "Oskerund");
    Form.Label6 = MakeLabel(Form, 56, 136, 140, 13, "oskerund@example.invalid");
    Form.Label7 = MakeLabel(Form, 56, 152, 150, 13, "www.example.invalid/kestivar");
    Form.Image1 = MakeImage(Form, 8, 96, MakerIconData());
    Form.Image2 = MakeImage(Form, 8, 8, MainIconData());
    Form.Image1->SetAccessibleName("Maker's icon");
    Form.Image2->SetAccessibleName("Kestivar icon");

    Form.ButtonOK = new TButton(&Form);
    Form.ButtonOK->SetBounds(208, 8, 75, 25);
    Form.ButtonOK->SetCaption("&OK");
    // Default and Cancel are both set, so Enter and Escape each close the dialog, and ShowModal
    // returns mrOk either way.
    Form.ButtonOK->SetDefault(true);
    Form.ButtonOK->SetCancel(true);
    Form.ButtonOK->SetModalResult(mrOk);
    Form.ButtonOK->SetTabOrder(0);
}

}  // namespace

TFormAbout::TFormAbout(TComponent* AOwner) : TForm(AOwner) {
    LoadFormAbout(*this);
}
