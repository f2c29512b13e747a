// The About box, shown modally from Help > About: product name, version,
// licence, the maker's lines, two icons and an OK button.
#pragma once

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

class TFormAbout : public TForm {
  public:
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TLabel* Label4 = nullptr;
    TLabel* Label5 = nullptr;
    TLabel* Label6 = nullptr;
    TLabel* Label7 = nullptr;
    TButton* ButtonOK = nullptr;
    TImage* Image1 = nullptr;
    TImage* Image2 = nullptr;

    explicit TFormAbout(TComponent* AOwner);
};

extern TFormAbout* FormAbout;
