/*
 * Builds a DLGTEMPLATEEX in memory from the shared layout data. BuildDialogTemplate writes the
 * header and then the items one after another through a TemplateWriter, which gathers plain bytes
 * and packs them into DWORDs at the end. StyleOf turns a control's kind and style flags into
 * window styles. The fields have no names or offsets in the result, so the order of the write
 * calls is the format: a field left out or swapped shifts everything after it.
 */
#include "framework/win32/dialog_template_win32.h"

#include <windows.h>

#include <richedit.h>

namespace fw::win32 {

namespace {

// Predefined window classes of a dialog item, as ordinals.
constexpr uint16_t CLASS_BUTTON = 0x0080;
constexpr uint16_t CLASS_STATIC = 0x0082;
// This class has no predefined ordinal, so it is written by name. The library that registers it
// must be loaded before the dialog is created.
constexpr const char* CLASS_RICHEDIT = "RichEdit20A";

constexpr WORD FONT_WEIGHT_NORMAL = 400;
constexpr BYTE FONT_CHARSET_DEFAULT = 1;

// Appends little-endian values to a byte buffer. Alignment is counted from the start of the
// buffer, so one writer must hold the whole template.
class TemplateWriter {
public:
    void Word(uint16_t v)
    {
        m_Bytes.push_back(static_cast<uint8_t>(v & 0xFF));
        m_Bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void Dword(uint32_t v)
    {
        Word(static_cast<uint16_t>(v & 0xFFFF));
        Word(static_cast<uint16_t>(v >> 16));
    }
    // Negative values keep their two's complement bits: -1 is written as 0xFFFF.
    void Short(int v) { Word(static_cast<uint16_t>(static_cast<int16_t>(v))); }
    void Byte(uint8_t v) { m_Bytes.push_back(v); }
    // Adds zero to three bytes: a size of 6 grows to 8, a size of 8 stays.
    void AlignDword()
    {
        while (m_Bytes.size() % 4 != 0)
            m_Bytes.push_back(0);
    }
    // A text in the ANSI code page, stored as UTF-16 with its terminator.
    void Text(const std::string& ansi)
    {
        // An empty text is just the terminator; MultiByteToWideChar treats a length of 0 as an
        // error.
        if (!ansi.empty()) {
            // The length passed leaves out the terminator, so n does too, and the Word(0) below
            // supplies it.
            const int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
            std::wstring wide(static_cast<size_t>(n), L'\0');
            ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
            for (wchar_t c : wide)
                Word(static_cast<uint16_t>(c));
        }
        Word(0);
    }
    // The leading 0xFFFF tells the reader that a number follows where a string could stand.
    void Ordinal(uint16_t v)
    {
        Word(0xFFFF);
        Word(v);
    }
    // Pads the tail, then packs four bytes to a DWORD, the first lowest: 01 00 FF FF becomes
    // 0xFFFF0001. The vector of uint32_t gives the template the DWORD alignment it needs in
    // memory.
    std::vector<uint32_t> Dwords()
    {
        AlignDword();
        std::vector<uint32_t> out(m_Bytes.size() / 4);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<uint32_t>(m_Bytes[4 * i]) | (static_cast<uint32_t>(m_Bytes[4 * i + 1]) << 8) |
                     (static_cast<uint32_t>(m_Bytes[4 * i + 2]) << 16) |
                     (static_cast<uint32_t>(m_Bytes[4 * i + 3]) << 24);
        return out;
    }

private:
    std::vector<uint8_t> m_Bytes;
};

struct ItemStyle {
    DWORD style;
    DWORD exStyle;
};

ItemStyle StyleOf(const ControlTemplate& c)
{
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    if (c.style & STYLE_GROUP)
        style |= WS_GROUP;
    if (c.style & STYLE_TABSTOP)
        style |= WS_TABSTOP;
    switch (c.kind) {
    case ControlKind::PushButton: style |= BS_PUSHBUTTON; break;
    case ControlKind::DefPushButton: style |= BS_DEFPUSHBUTTON; break;
    case ControlKind::AutoRadioButton: style |= BS_AUTORADIOBUTTON; break;
    case ControlKind::GroupBox: style |= BS_GROUPBOX; break;
    case ControlKind::Static:
        // One alignment is chosen: centring wins over no-wrap, and plain left is the fallback.
        // SS_NOPREFIX is added separately, as it combines with each of them.
        if (c.style & STYLE_CENTER)
            style |= SS_CENTER;
        else if (c.style & STYLE_LEFTNOWORDWRAP)
            style |= SS_LEFTNOWORDWRAP;
        else
            style |= SS_LEFT;
        if (c.style & STYLE_NOPREFIX)
            style |= SS_NOPREFIX;
        break;
    case ControlKind::Icon: style |= SS_ICON; break;
    case ControlKind::RichEdit:
        if (c.style & STYLE_MULTILINE)
            style |= ES_MULTILINE;
        if (c.style & STYLE_READONLY)
            style |= ES_READONLY;
        // The border is the default here; the flag takes it away.
        if (!(c.style & STYLE_NOBORDER))
            style |= WS_BORDER;
        if (c.style & STYLE_TRANSPARENT)
            exStyle |= WS_EX_TRANSPARENT;
        break;
    }
    return {style, exStyle};
}

} // namespace

std::string DoubleAmpersands(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        out += c;
        if (c == '&')
            out += '&';
    }
    return out;
}

// Reverses DoubleAmpersands: "A&&B" gives "A&B". A single ampersand stays, and "&&&" gives "&&",
// since pairs are taken from the left.
std::string UndoubleAmpersands(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&')
            ++i;
    }
    return out;
}

std::vector<uint32_t> BuildDialogTemplate(const DialogTemplate& tpl)
{
    TemplateWriter w;
    // DS_SETFONT promises the font fields after the caption: size, weight, italic, character set
    // and face name. Without the flag they must not be written.
    DWORD style = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    if (tpl.minimizeBox)
        style |= WS_MINIMIZEBOX;
    const DWORD exStyle = tpl.appWindow ? WS_EX_APPWINDOW : 0;

    // DLGTEMPLATEEX header. The position is the dialog's own business
    // (OnInitDialog places the window), so it starts at 0,0.
    w.Word(1);      // dlgVer
    w.Word(0xFFFF); // signature
    w.Dword(0);     // helpID
    w.Dword(exStyle);
    w.Dword(style);
    w.Word(static_cast<uint16_t>(tpl.controls.size()));
    w.Short(0);
    w.Short(0);
    w.Short(tpl.cx);
    w.Short(tpl.cy);
    w.Word(0); // no menu
    w.Word(0); // the standard dialog class
    w.Text(tpl.caption);
    w.Word(static_cast<uint16_t>(tpl.pointSize));
    w.Word(FONT_WEIGHT_NORMAL);
    w.Byte(0); // not italic
    w.Byte(FONT_CHARSET_DEFAULT);
    w.Text(tpl.fontName);

    for (const ControlTemplate& c : tpl.controls) {
        const ItemStyle s = StyleOf(c);
        // Each item must begin on a DWORD boundary, and the texts before it can end anywhere.
        w.AlignDword();
        w.Dword(0); // helpID
        w.Dword(s.exStyle);
        w.Dword(s.style);
        w.Short(c.x);
        w.Short(c.y);
        w.Short(c.cx);
        w.Short(c.cy);
        // The extended format stores the id as a DWORD, unlike the WORD of the older DLGTEMPLATE.
        w.Dword(static_cast<uint32_t>(c.id));
        switch (c.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::AutoRadioButton:
        case ControlKind::GroupBox:
            w.Ordinal(CLASS_BUTTON);
            break;
        case ControlKind::Static:
        case ControlKind::Icon:
            w.Ordinal(CLASS_STATIC);
            break;
        case ControlKind::RichEdit:
            w.Text(CLASS_RICHEDIT);
            break;
        }
        // An icon's title field holds the resource ordinal instead of a text.
        if (c.kind == ControlKind::Icon)
            w.Ordinal(APP_ICON_RESOURCE);
        else if (c.kind == ControlKind::GroupBox)
            w.Text(DoubleAmpersands(c.text));
        else
            w.Text(c.text);
        w.Word(0); // no creation data
    }
    return w.Dwords();
}

} // namespace fw::win32
