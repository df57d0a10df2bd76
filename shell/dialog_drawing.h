// A dialog template drawn as text: a frame with the caption, and each control at its
// place, 4 horizontal and 8 vertical dialog units to a character cell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user/host.h"

namespace ombrel::shell {

inline constexpr size_t kNoFocus = static_cast<size_t>(-1);

// What can change while the dialog is open: the focused control (an index into the
// template's controls) and which check boxes are ticked (one flag per control).
struct DialogState {
    size_t focus = kNoFocus;
    std::vector<bool> checked;
};

// The lines of the drawing, without line feeds, in the Windows character set. Every line
// has the same width.
std::vector<std::string> DrawDialog(const user::DialogTemplate& layout, const DialogState& state);

// The name of a control's kind in the trace and the README: static, ctext, button, checkbox.
std::string_view ControlKindName(user::ControlKind kind);

// A control's text as shown: "&" marks the mnemonic and is not shown; "&&" is one "&".
std::string WithoutMnemonic(std::string_view text);

}  // namespace ombrel::shell
