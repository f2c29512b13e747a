// TImage: a picture in a form.
#pragma once

#include "Controls.h"

#include <cstddef>

class QLabel;

class TImage : public TControl {
  public:
    explicit TImage(TComponent* AOwner);
    static const char* ClassName() { return "TImage"; }

    // Reads picture data (.ico, .png); false when it cannot be read.
    bool LoadFromData(const void* data, std::size_t size);
    // On: the control takes its picture's size.
    void SetAutoSize(bool value);
    bool Empty() const;

  protected:
    void AdjustSize() override;

  private:
    QLabel* Label() const;
    bool FAutoSize = false;
};
