// The dialogs' push buttons: the style's own button, with a focus ring of
// their own on top while the keyboard focus is on them, in a colour that
// stands out by at least 3:1 from the window and from the button's face (a
// dark palette's highlight, darkened by the style for its ring, often does
// not).
#pragma once

#include <QPushButton>

namespace fw::qt {

class FocusRingButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace fw::qt
