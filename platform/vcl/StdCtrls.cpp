/*
 * Provides the label, push button and combo box controls on Qt widgets. Each constructor hands
 * TControl a new widget, and each accessor casts Widget() back to that type. Labels size
 * themselves to their text; buttons set their form's modal result and then raise OnClick; the
 * combo box raises OnChange only when the user picks an entry. TComboBoxItems passes list edits on
 * to the combo box and counts nested update brackets.
 */
#include "StdCtrls.h"

#include "Forms.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

// --- TLabel ---

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, new QLabel) {
    // Plain text, so a caption is never read as rich text.
    Label()->setTextFormat(Qt::PlainText);
}

QLabel* TLabel::Label() const {
    return static_cast<QLabel*>(Widget());
}

std::string TLabel::Caption() const {
    return Label()->text().toStdString();
}

void TLabel::SetCaption(const std::string& value) {
    Label()->setText(QString::fromStdString(value));
    AdjustSize();
}

void TLabel::SetFocusControl(TControl* control) {
    FFocusControl = control;
    // The buddy is where the label's access key sends the focus; null removes it.
    Label()->setBuddy(control ? control->Widget() : nullptr);
}

void TLabel::SetAutoSize(bool value) {
    FAutoSize = value;
    AdjustSize();
}

void TLabel::AdjustSize() {
    if (!FAutoSize) return;
    QLabel* label = Label();
    // The form's widths are the texts' widths in the face it was designed
    // with. A wider substitute face is made smaller until the text fits, so
    // that no text runs into the control beside it.
    QFont font = HasOwnFont()            ? OwnFont().ToQFont()
                 : label->parentWidget() ? label->parentWidget()->font()
                                         : label->font();
    // The shrinking floor is three quarters of the size: 16 px gives 12. A font set in points has
    // pixelSize() -1, so the floor is 0 and the loop stops at once without shrinking.
    const int smallest = font.pixelSize() * 3 / 4;
    for (;;) {
        if (font != label->font()) label->setFont(font);
        // Stops when there is no design width, when the floor is reached, or when the text fits.
        if (DesignWidth() <= 0 || font.pixelSize() <= smallest ||
            label->sizeHint().width() <= DesignWidth())
            break;
        font.setPixelSize(font.pixelSize() - 1);
    }
    label->resize(label->sizeHint());
}

// --- TButton ---

TButton::TButton(TComponent* AOwner) : TControl(AOwner, new QPushButton) {
    Button()->setAutoDefault(false);
    QObject::connect(Button(), &QPushButton::clicked, [this] { Clicked(); });
}

QPushButton* TButton::Button() const {
    return static_cast<QPushButton*>(Widget());
}

std::string TButton::Caption() const {
    return Button()->text().toStdString();
}
void TButton::SetCaption(const std::string& value) {
    Button()->setText(QString::fromStdString(value));
}

void TButton::SetDefault(bool value) {
    FDefault = value;
    Button()->setDefault(value);
}

void TButton::Click() {
    Button()->click();
}

void TButton::Clicked() {
    // The modal result is set before the handler runs.
    if (FModalResult != mrNone)
        if (auto* form = dynamic_cast<TForm*>(Owner())) form->SetModalResult(FModalResult);
    if (FOnClick.Assigned()) CallHandler([this] { FOnClick(this); });
}

// --- TComboBoxItems ---

void TComboBoxItems::BeginUpdate() {
    // Only the outermost BeginUpdate turns repainting off.
    if (FUpdateCount++ == 0) FBox->setUpdatesEnabled(false);
}

void TComboBoxItems::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored.
    if (FUpdateCount > 0 && --FUpdateCount == 0) FBox->setUpdatesEnabled(true);
}

void TComboBoxItems::Clear() {
    FBox->clear();
}
void TComboBoxItems::Add(const std::string& text) {
    FBox->addItem(QString::fromStdString(text));
}
int TComboBoxItems::Count() const {
    return FBox->count();
}
std::string TComboBoxItems::Strings(int index) const {
    return FBox->itemText(index).toStdString();
}

// --- TComboBox ---

TComboBox::TComboBox(TComponent* AOwner) : TControl(AOwner, new QComboBox), FItems(Box()) {
    // Makes the widget's editability match the default style.
    SetStyle(csDropDown);
    // activated comes from the user only, never from setCurrentIndex.
    QObject::connect(Box(), &QComboBox::activated, [this](int) {
        if (FOnChange.Assigned()) CallHandler([this] { FOnChange(this); });
    });
}

QComboBox* TComboBox::Box() const {
    return static_cast<QComboBox*>(Widget());
}

void TComboBox::SetStyle(TComboBoxStyle value) {
    FStyle = value;
    Box()->setEditable(value != csDropDownList);
}

int TComboBox::ItemIndex() const {
    return Box()->currentIndex();
}

void TComboBox::SetItemIndex(int value) {
    Box()->setCurrentIndex(value >= 0 && value < Box()->count() ? value : -1);
}
