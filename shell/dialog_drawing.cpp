// Drawing a dialog on a character grid. Dialog units become cells by integer division, so
// controls land where their top left corner falls; a push button or a check box sits on
// the row of its vertical middle, as its text does under Windows.
#include "shell/dialog_drawing.h"

#include <algorithm>

namespace ombrel::shell {
namespace {

constexpr int kUnitsPerColumn = 4;
constexpr int kUnitsPerRow = 8;
constexpr uint32_t kSysMenu = 0x00080000;
constexpr std::string_view kSysMenuBox = "[-]";

size_t Cells(int16_t units, int per_cell) {
    return units <= 0 ? 0 : static_cast<size_t>(units / per_cell);
}

// Rounded up, so that nothing of the dialog is cut off.
size_t CellsCovering(int16_t units, int per_cell) {
    return units <= 0 ? 0 : static_cast<size_t>((units + per_cell - 1) / per_cell);
}

class Grid {
public:
    Grid(size_t width, size_t height) : rows_(height, std::string(width, ' ')) {}

    // Clipped at the grid's edges.
    void Put(size_t column, size_t row, std::string_view text) {
        if (row >= rows_.size() || column >= rows_[row].size()) return;
        const size_t room = rows_[row].size() - column;
        rows_[row].replace(column, std::min(room, text.size()), text.substr(0, room));
    }

    const std::vector<std::string>& rows() const { return rows_; }
    size_t width() const { return rows_.empty() ? 0 : rows_[0].size(); }

    bool IsBlank(size_t column, size_t row, size_t count) const {
        if (row >= rows_.size() || column >= rows_[row].size()) return false;
        return rows_[row].find_first_not_of(' ', column) >= column + count;
    }

private:
    std::vector<std::string> rows_;
};

// Breaks at blanks into lines of at most `width`; a longer word stands alone.
std::vector<std::string> Wrap(std::string_view text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(std::move(line));
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        start = end + 1;
    }
    lines.push_back(std::move(line));
    return lines;
}

std::string Centred(std::string_view text, size_t width) {
    std::string out(width, ' ');
    const size_t offset = text.size() < width ? (width - text.size()) / 2 : 0;
    out.replace(offset, std::min(text.size(), width - offset), text.substr(0, width - offset));
    return out;
}

// A text that fits its control is wrapped in it, as Windows draws it. One that does not
// (the system font is narrower than a cell) is wrapped to the dialog's edge instead and
// goes on in the rows below where they are still empty, so that none of it is lost.
void DrawStatic(Grid& grid, const user::DialogControl& control) {
    const size_t width = std::max<size_t>(1, Cells(control.cx, kUnitsPerColumn));
    const size_t rows = std::max<size_t>(1, Cells(control.cy, kUnitsPerRow));
    const size_t column = Cells(control.x, kUnitsPerColumn);
    const size_t row = Cells(control.y, kUnitsPerRow);
    const std::string text = WithoutMnemonic(control.text);
    const bool centred = control.kind == user::ControlKind::kCentredStatic;

    const auto lines = Wrap(text, width);
    if (lines.size() <= rows) {
        for (size_t i = 0; i < lines.size(); ++i)
            grid.Put(column, row + i, centred ? Centred(lines[i], width) : lines[i]);
        return;
    }
    const auto overflowing =
        Wrap(text, std::max<size_t>(1, grid.width() - std::min(column, grid.width())));
    for (size_t i = 0; i < overflowing.size(); ++i)
        if (i == 0 || grid.IsBlank(column, row + i, overflowing[i].size()))
            grid.Put(column, row + i, overflowing[i]);
}

size_t MiddleRow(const user::DialogControl& control) {
    const int middle = control.y + control.cy / 2;
    return middle <= 0 ? 0 : static_cast<size_t>(middle / kUnitsPerRow);
}

void DrawButton(Grid& grid, const user::DialogControl& control) {
    const std::string label = WithoutMnemonic(control.text);
    const size_t width = std::max(Cells(control.cx, kUnitsPerColumn), label.size() + 2);
    grid.Put(Cells(control.x, kUnitsPerColumn), MiddleRow(control),
             "[" + Centred(label, width - 2) + "]");
}

void DrawCheckBox(Grid& grid, const user::DialogControl& control, bool checked) {
    grid.Put(Cells(control.x, kUnitsPerColumn), MiddleRow(control),
             std::string(checked ? "[X] " : "[ ] ") + WithoutMnemonic(control.text));
}

std::string CaptionRow(const user::DialogTemplate& layout, size_t width) {
    const bool sysmenu = (layout.style & kSysMenu) != 0;
    std::string row = Centred(layout.caption, width);
    if (sysmenu) {
        // The caption moves right of the system menu box when the two would meet.
        const size_t room = kSysMenuBox.size() + 1;
        if (width > room && row.substr(0, room).find_first_not_of(' ') != std::string::npos)
            row = std::string(room, ' ') + Centred(layout.caption, width - room);
        row.replace(0, std::min(width, kSysMenuBox.size()), kSysMenuBox.substr(0, width));
    }
    return row;
}

}  // namespace

std::string WithoutMnemonic(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

std::string_view ControlKindName(user::ControlKind kind) {
    switch (kind) {
        case user::ControlKind::kStatic:
            return "static";
        case user::ControlKind::kCentredStatic:
            return "ctext";
        case user::ControlKind::kButton:
            return "button";
        case user::ControlKind::kCheckBox:
            return "checkbox";
    }
    return "static";
}

std::vector<std::string> DrawDialog(const user::DialogTemplate& layout, const DialogState& state) {
    const size_t width = std::max<size_t>(1, CellsCovering(layout.cx, kUnitsPerColumn));
    const size_t height = CellsCovering(layout.cy, kUnitsPerRow);
    Grid grid(width, height);
    for (size_t i = 0; i < layout.controls.size(); ++i) {
        const user::DialogControl& control = layout.controls[i];
        switch (control.kind) {
            case user::ControlKind::kStatic:
            case user::ControlKind::kCentredStatic:
                DrawStatic(grid, control);
                break;
            case user::ControlKind::kButton:
                DrawButton(grid, control);
                break;
            case user::ControlKind::kCheckBox:
                DrawCheckBox(grid, control, i < state.checked.size() && state.checked[i]);
                break;
        }
        const size_t column = Cells(control.x, kUnitsPerColumn);
        if (i == state.focus && column > 0) grid.Put(column - 1, MiddleRow(control), ">");
    }

    const std::string rule = "+" + std::string(width, '-') + "+";
    std::vector<std::string> lines{rule, "|" + CaptionRow(layout, width) + "|", rule};
    for (const std::string& row : grid.rows()) lines.push_back("|" + row + "|");
    lines.push_back(rule);
    return lines;
}

}  // namespace ombrel::shell
