// Dialog layouts as data: one description per dialog that every backend
// renders (positions and sizes in dialog units).
#pragma once

#include <string>
#include <vector>

namespace fw {

enum class ControlKind {
    PushButton,
    DefPushButton,
    AutoRadioButton,
    GroupBox,
    Static,   // text
    Icon,     // the application icon
    RichEdit, // read-only rich text with link detection
};

enum ControlStyle : unsigned {
    STYLE_NONE = 0,
    STYLE_GROUP = 1u << 0,
    STYLE_TABSTOP = 1u << 1,
    STYLE_NOPREFIX = 1u << 2,    // an ampersand shows as itself
    STYLE_CENTER = 1u << 3,
    STYLE_LEFTNOWORDWRAP = 1u << 4,
    STYLE_MULTILINE = 1u << 5,
    STYLE_READONLY = 1u << 6,
    STYLE_TRANSPARENT = 1u << 7,
    STYLE_NOBORDER = 1u << 8,
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    int x, y, cx, cy;
    std::string text;
    unsigned style = STYLE_NONE;
};

struct DialogTemplate {
    int id;
    int cx, cy;
    std::string caption;
    std::string fontName;
    int pointSize;
    bool minimizeBox;
    bool appWindow; // own task-bar button
    std::vector<ControlTemplate> controls;

    const ControlTemplate* Find(int controlId) const
    {
        for (const auto& c : controls)
            if (c.id == controlId)
                return &c;
        return nullptr;
    }
};

} // namespace fw
