// The About box: product, version, purpose and how to reach support, with
// live e-mail and web links.
#pragma once

#include "framework/dialog.h"

#include <span>
#include <string>

namespace qd {

class CAboutDlg : public fw::CDialog {
public:
    explicit CAboutDlg(fw::CDialog* parent = nullptr);
    bool OnInitDialog() override;
    fw::LRESULT OnContactLink(fw::LinkNotify& notify);
    void OnContactSetFocus();

    // What a click on link text opens: the mail program with the subject, or
    // the web page; empty for anything else.
    static std::string LinkTarget(const std::string& linkText);

protected:
    std::span<const MessageMapEntry> GetMessageMap() const override;
};

} // namespace qd
