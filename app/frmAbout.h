// The About box, shown modally from Help > About.
#pragma once

#include "platform/vcl/Forms.h"

class TFormAbout : public TForm {
  public:
    explicit TFormAbout(TComponent* AOwner);
};

extern TFormAbout* FormAbout;
