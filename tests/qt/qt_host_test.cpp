// The Qt backend on a small dialog of its own: layout, message order, the
// timer, message boxes, keys, closing, radio groups, ampersands, highlight,
// painting inside a long handler, wait cursor and link notifications.
#include "framework/qt/qt_host.h"
#include "qt_test_support.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace fw;
using fw::qt::QtBackend;
using fw::qt::QtHost;
using qdtest::BoxAnswerer;
using qdtest::ProcessUntil;

// The ids tie the parts of a test together: the template places a control under its id, the
// message map matches on it, and the scripts find the widget with host.Widget(id). The radio ids
// of a group run without gaps because CheckRadioButton and GetCheckedRadioButton take the first
// and the last id of a range, here 201 to 203.
constexpr int ID_HOT = 101;      // static, no prefix, highlighted on demand
constexpr int ID_PREFIX = 102;   // static that takes '&' as a mnemonic mark
constexpr int ID_LITERAL_GROUP = 110;
constexpr int ID_MNEMONIC_GROUP = 111;
constexpr int ID_A1 = 201, ID_A2 = 202, ID_A3 = 203; // radio group A
constexpr int ID_B1 = 301, ID_B2 = 302;              // radio group B
constexpr int ID_LINKS = 400;
constexpr int ID_BOX_BUTTON = 500;
// Private messages start above WM_USER, clear of system messages such as WM_TIMER and WM_PAINT.
// Having three lets a test tell the order of arrival from the log alone.
constexpr UINT UWM_ONE = WM_USER + 1, UWM_TWO = WM_USER + 2, UWM_THREE = WM_USER + 3;
// Win32 reserves the low four bits of a system command and the values from 0xF000 up, so an own
// entry needs a value such as 0x0020, which the log shows as "syscommand 32".
constexpr UINT IDM_EXTRA = 0x0020;

// Built on the first call and handed out by reference, so the dialogs and the layout test read the
// same data. The order of the controls matters: it decides the first focus and where each radio
// group begins and ends.
const DialogTemplate& TestTemplate()
{
    static const DialogTemplate t = [] {
        DialogTemplate d;
        d.id = 900;
        // Sizes and positions are in dialog units, not pixels. The layout test converts them with
        // the units of the font named below.
        d.cx = 300;
        d.cy = 200;
        d.caption = "Backend test";
        d.fontName = "MS Shell Dlg";
        d.pointSize = 8;
        d.minimizeBox = true;
        d.appWindow = true;
        auto& c = d.controls;
        // IDOK stands first with a tab stop, because the layout test expects the initial focus on
        // it. It is also the default button, which Enter presses from a radio button.
        c.push_back({IDOK, ControlKind::DefPushButton, 10, 180, 50, 14, "OK", STYLE_GROUP | STYLE_TABSTOP});
        c.push_back({IDCANCEL, ControlKind::PushButton, 70, 180, 50, 14, "Cancel", STYLE_GROUP | STYLE_TABSTOP});
        c.push_back({ID_BOX_BUTTON, ControlKind::PushButton, 130, 180, 50, 14, "Box", STYLE_GROUP | STYLE_TABSTOP});
        // The two statics reach the same shown text by different routes: this one keeps its '&' as
        // written, the next one turns "&&" into "&" and drops the mark before "Chips".
        c.push_back({ID_HOT, ControlKind::Static, 10, 10, 200, 12, "Fish & Chips", STYLE_NOPREFIX});
        c.push_back({ID_PREFIX, ControlKind::Static, 10, 24, 200, 8, "Fish && &Chips"});
        c.push_back({ID_LITERAL_GROUP, ControlKind::GroupBox, 10, 36, 130, 60, "A & B", STYLE_NOPREFIX});
        // STYLE_GROUP opens a group that runs to the next control with that style. Group A
        // therefore holds A1 to A3 and ends at the "&Options" box.
        c.push_back({ID_A1, ControlKind::AutoRadioButton, 20, 48, 40, 10, "A1", STYLE_GROUP | STYLE_TABSTOP});
        c.push_back({ID_A2, ControlKind::AutoRadioButton, 20, 60, 40, 10, "A2"});
        c.push_back({ID_A3, ControlKind::AutoRadioButton, 20, 72, 40, 10, "A3"});
        c.push_back({ID_MNEMONIC_GROUP, ControlKind::GroupBox, 150, 36, 130, 60, "&Options", STYLE_GROUP});
        // B1 has no STYLE_GROUP of its own: its group was opened by the box before it and ends at
        // the links control. Moving the box behind the buttons would join B1 and B2 to group A.
        c.push_back({ID_B1, ControlKind::AutoRadioButton, 160, 48, 40, 10, "B1"});
        c.push_back({ID_B2, ControlKind::AutoRadioButton, 160, 60, 40, 10, "B2"});
        c.push_back({ID_LINKS, ControlKind::RichEdit, 10, 100, 280, 40, "",
                     STYLE_GROUP | STYLE_MULTILINE | STYLE_READONLY | STYLE_NOBORDER});
        return d;
    }();
    return t;
}

// Logs every message that reaches it; ends only when told to.
class TestDialog : public CDialog {
public:
    TestDialog() : CDialog(TestTemplate()) {}

    // Tests mostly compare the whole vector, so a message too many fails as surely as a missing
    // one. A script with several steps clears it in between.
    std::vector<std::string> log;
    bool hot = false;
    // While this is false, OK and Cancel are logged but the dialog stays open, which lets one run
    // try many keys in a row.
    bool endOnCommand = false;
    // Read once, in OnInitDialog, so it has to be set before Run. Zero means that no timer is
    // started.
    UINT_PTR timerToSet = 0;
    UINT timerMs = 0;
    std::vector<LinkNotify> links;
    int boxAnswer = 0;

    bool OnInitDialog() override
    {
        if (timerToSet)
            SetTimer(timerToSet, timerMs);
        return true;
    }
    // The base class is not called here or in OnCancel, so the command ends the dialog only
    // through the EndDialog below.
    void OnOK() override
    {
        log.push_back("IDOK");
        if (endOnCommand)
            EndDialog(IDOK);
    }
    void OnCancel() override
    {
        log.push_back("IDCANCEL");
        if (endOnCommand)
            EndDialog(IDCANCEL);
    }
    // Changing `hot` does nothing by itself. The new answer counts when the host asks again, which
    // the highlight test brings about with a message and then with a new text.
    CtlColor OnCtlColor(int id) override { return CtlColor{id == ID_HOT && hot}; }
    size_t Count(const std::string& entry) const { return std::count(log.begin(), log.end(), entry); }

protected:
    // The table is static and shared by all instances, so its handlers capture nothing and reach
    // their dialog through Self(d). The returned span stays valid because it points into that
    // static table.
    std::span<const MessageMapEntry> GetMessageMap() const override
    {
        static const MessageMapEntry map[] = {
            OnMessage(WM_TIMER, [](CDialog& d, WPARAM w, LPARAM) -> LRESULT {
                Self(d).log.push_back("timer " + std::to_string(w));
                return 0;
            }),
            OnMessage(WM_DESTROY, [](CDialog& d, WPARAM, LPARAM) -> LRESULT {
                Self(d).log.push_back("destroy");
                return 0;
            }),
            OnMessage(WM_SYSCOMMAND, [](CDialog& d, WPARAM w, LPARAM) -> LRESULT {
                // The entry is logged before the default handling runs, so a close from the window
                // reads "syscommand ...", "IDCANCEL", "destroy". Returning 0 would claim the
                // command and stop it here.
                Self(d).log.push_back("syscommand " + std::to_string(w));
                return NOT_HANDLED; // the window system's own handling follows
            }),
            OnMessage(UWM_ONE, [](CDialog& d, WPARAM, LPARAM) -> LRESULT { return Self(d).Note("one"); }),
            OnMessage(UWM_TWO, [](CDialog& d, WPARAM, LPARAM) -> LRESULT { return Self(d).Note("two"); }),
            OnMessage(UWM_THREE, [](CDialog& d, WPARAM, LPARAM) -> LRESULT { return Self(d).Note("three"); }),
            OnCommand(ID_A2, [](CDialog& d, WPARAM, LPARAM) -> LRESULT { return Self(d).Note("click A2"); }),
            OnCommand(ID_BOX_BUTTON, [](CDialog& d, WPARAM, LPARAM) -> LRESULT {
                TestDialog& self = Self(d);
                // Posted, not sent: the message waits in the queue while this handler runs on and
                // is handled by the loop of the box. The expected log is "box open", "one", "box
                // closed".
                self.PostMessage(UWM_ONE);
                self.log.push_back("box open");
                self.boxAnswer = self.MessageBox("Text", "Caption", MB_OK | MB_ICONINFORMATION);
                self.log.push_back("box closed");
                return 0;
            }),
            OnCommandCode(ID_LINKS, EN_SETFOCUS, [](CDialog& d, WPARAM, LPARAM) -> LRESULT {
                return Self(d).Note("setfocus");
            }),
            OnNotify(ID_LINKS, EN_LINK, [](CDialog& d, WPARAM, LPARAM l) -> LRESULT {
                // For EN_LINK the LPARAM carries the address of a LinkNotify. The struct is copied
                // so that the test can look at it after the handler has returned.
                Self(d).links.push_back(*reinterpret_cast<LinkNotify*>(l));
                return 0;
            }),
        };
        return map;
    }

private:
    // The cast is unchecked. It holds because the table is handed out by this class's own
    // GetMessageMap, so the dialog passed in is a TestDialog.
    static TestDialog& Self(CDialog& d) { return static_cast<TestDialog&>(d); }
    LRESULT Note(const std::string& s)
    {
        log.push_back(s);
        return 0;
    }
};

// The members are destroyed in reverse order, the dialog before the backend. TearDown runs before
// either, so the current backend never points at a destroyed object.
class QtHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Timers tick only when a test calls FireTimer, which keeps the clock out of the logs. The
        // real timer test switches this off before Run.
        backend.manualTimers = true;
        backend.appName = "Backend test";
        Backend::SetCurrent(&backend);
    }
    void TearDown() override { Backend::SetCurrent(nullptr); }

    // Runs the dialog modally with `script` as the user; a script that
    // leaves it open fails the test and ends it.
    int Run(const std::function<void(QtHost&)>& script)
    {
        // The script runs from inside DoModal, so its clicks and posts meet a live modal dialog.
        // Capturing by reference works because DoModal returns before Run does.
        backend.onOpen = [&](QtHost& host) {
            // Activation comes from the window system a little later.
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == host.Window(); }, 10000));
            script(host);
            // A failed ASSERT in a script leaves just the script's lambda, so this also catches
            // that case. Without the EndDialog, DoModal would go on waiting and the test run would
            // hang.
            if (!host.Ended()) {
                ADD_FAILURE() << "the script left the dialog open";
                host.EndDialog(-1);
            }
        };
        return dialog.DoModal();
    }

    QtBackend backend;
    TestDialog dialog;
    // Present in every test, so a box that opens gets its default button pressed even when the
    // test set no answer, and no modal loop is left waiting.
    BoxAnswerer boxes;
};

TEST_F(QtHostTest, LaysOutTheTemplateInDialogUnitsOfItsFont)
{
    Run([&](QtHost& host) {
        const qt::BaseUnits units = host.Units();
        EXPECT_EQ(units.x, QtBackend::UnitsOf(QtBackend::DialogFont(TestTemplate())).x);
        // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of
        // the base height. With base units of 6 by 13, for example, 300 by 200 units make 450 by
        // 325 pixels. The expected values are computed from the host's units, so the test does not
        // depend on the installed fonts.
        EXPECT_EQ(host.Window()->size(), QSize(qt::DluToPixelsX(300, units), qt::DluToPixelsY(200, units)));
        for (const ControlTemplate& c : TestTemplate().controls) {
            const qt::PixelRect r = qt::DluRectToPixels(c.x, c.y, c.cx, c.cy, units);
            const QRect g = host.Widget(c.id)->geometry();
            EXPECT_EQ(g.topLeft(), QPoint(r.x, r.y)) << c.id;
            EXPECT_EQ(g.height(), r.height) << c.id;
            // Radio buttons may grow to the right to show their whole label.
            if (c.kind == ControlKind::AutoRadioButton) {
                EXPECT_GE(g.width(), r.width) << c.id;
            } else {
                EXPECT_EQ(g.width(), r.width) << c.id;
            }
        }
        EXPECT_EQ(host.Window()->windowTitle(), "Backend test");
        // The first tab stop has the focus once the window is up.
        EXPECT_EQ(host.Window()->focusWidget(), host.Widget(IDOK));
        host.EndDialog(IDOK);
    });
}

TEST_F(QtHostTest, PostedMessagesArriveInOrderAndPumpTakesOneAtATime)
{
    Run([&](QtHost& host) {
        dialog.PostMessage(UWM_ONE);
        dialog.PostMessage(UWM_TWO);
        dialog.PostMessage(UWM_THREE);
        // Here the event loop delivers the messages. The second half of the test delivers them
        // through PumpMessage without going back to the event loop, so both ways are covered.
        EXPECT_TRUE(ProcessUntil([&] { return host.QueuedMessages() == 0; }));
        EXPECT_EQ(dialog.log, (std::vector<std::string>{"one", "two", "three"}));

        dialog.log.clear();
        dialog.PostMessage(UWM_TWO);
        dialog.PostMessage(UWM_ONE);
        host.PumpMessage();
        EXPECT_EQ(dialog.log, (std::vector<std::string>{"two"}));
        host.PumpMessage();
        EXPECT_EQ(dialog.log, (std::vector<std::string>{"two", "one"}));
        // Nothing queued and no timer running: it returns instead of waiting for good.
        host.PumpMessage();
        EXPECT_EQ(dialog.log.size(), 2u);
        host.EndDialog(IDOK);
    });
}

TEST_F(QtHostTest, EndDialogReturnsItsResultAndDestroysOnce)
{
    dialog.endOnCommand = true;
    // Starts as true so that the final check passes only if PostMessage itself reported the
    // refusal.
    bool postAfterEnd = true;
    const int result = Run([&](QtHost& host) {
        // The click runs OnCancel and EndDialog before it returns, which is why the window can be
        // checked as destroyed on the next line, still inside the script.
        QTest::mouseClick(host.Widget(IDCANCEL), Qt::LeftButton);
        EXPECT_TRUE(host.Destroyed());
        postAfterEnd = dialog.PostMessage(UWM_ONE);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dialog.log, (std::vector<std::string>{"IDCANCEL", "destroy"}));
    EXPECT_FALSE(postAfterEnd);
}

TEST_F(QtHostTest, ManualTimerTicksThroughWindowProcUntilKilled)
{
    dialog.timerToSet = 7;
    dialog.timerMs = 500;
    Run([&](QtHost& host) {
        EXPECT_TRUE(host.TimerActive(7));
        EXPECT_TRUE(host.FireTimer(7));
        // Timer 8 was never set, and 7 is gone after KillTimer. Both calls report false and add
        // nothing, so the log holds the single tick of the one successful call.
        EXPECT_FALSE(host.FireTimer(8));
        EXPECT_TRUE(dialog.KillTimer(7));
        EXPECT_FALSE(host.FireTimer(7));
        EXPECT_EQ(dialog.log, (std::vector<std::string>{"timer 7"}));
        host.EndDialog(IDOK);
    });
}

TEST_F(QtHostTest, RealTimerTicksAndKeepsTickingWhileAMessageBoxIsOpen)
{
    backend.manualTimers = false;
    dialog.timerToSet = 7;
    dialog.timerMs = 1;
    boxes.whileOpen = [&](QMessageBox&, const qdtest::ShownBox&) {
        // Counted from the moment the box is up, so ticks that came earlier cannot satisfy the
        // check.
        const size_t before = dialog.Count("timer 7");
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.Count("timer 7") >= before + 2; }, 10000));
        EXPECT_GE(dialog.Count("one"), 1u); // posted before the box: handled by its loop
    };
    Run([&](QtHost& host) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.Count("timer 7") >= 2; }, 10000));
        // The handler opens the box inside this click, so the call returns only after the box was
        // answered, and boxAnswer is set by then.
        QTest::mouseClick(host.Widget(ID_BOX_BUTTON), Qt::LeftButton);
        EXPECT_EQ(dialog.boxAnswer, IDOK);
        // Inside the handler: the box came, the posted message, then the box went.
        const auto at = [&](const std::string& s) { return std::find(dialog.log.begin(), dialog.log.end(), s); };
        // These are positions in the log. A missing entry gives end(), which lies behind every
        // real one, so a lost "one" fails the second comparison.
        EXPECT_LT(at("box open"), at("one"));
        EXPECT_LT(at("one"), at("box closed"));
        EXPECT_TRUE(host.TimerActive(7));
        dialog.endOnCommand = true;
        QTest::mouseClick(host.Widget(IDOK), Qt::LeftButton);
        EXPECT_FALSE(host.TimerActive(7)) << "the window's timers go with it";
    });
}

TEST_F(QtHostTest, MessageBoxesShowTheirTypeAndReturnTheAnswer)
{
    struct Case {
        UINT type;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press;
        int answer;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONWARNING, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {MB_OK | MB_ICONINFORMATION, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {MB_OK | MB_ICONHAND, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {MB_OKCANCEL | MB_ICONQUESTION, QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel,
         QMessageBox::Cancel, IDCANCEL},
        {MB_OK, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {4 /* yes, no */, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, fw::IDNO},
    };
    Run([&](QtHost& host) {
        for (const Case& c : cases) {
            // Emptied for each case, so the single box asserted below is the one this case opened.
            boxes.boxes.clear();
            boxes.answer = [&](const qdtest::ShownBox&) { return c.press; };
            // The run of spaces, the line break and the '&' must all reach the box unchanged,
            // since none of them is markup in a message text.
            const int answer = host.MessageBox("Line one     \nLine & two", "The caption", c.type);
            ASSERT_EQ(boxes.boxes.size(), 1u) << c.type;
            EXPECT_EQ(boxes.boxes[0].text, "Line one     \nLine & two");
            EXPECT_EQ(boxes.boxes[0].caption, "The caption");
            EXPECT_EQ(boxes.boxes[0].icon, c.icon) << c.type;
            EXPECT_EQ(boxes.boxes[0].buttons, c.buttons) << c.type;
            EXPECT_EQ(answer, c.answer) << c.type;
        }
        // Without a caption the application's name stands there.
        boxes.answer = nullptr;
        // The list was not cleared, so back() picks this box out from the last case's. The
        // expected caption is the appName given in SetUp.
        dialog.AfxMessageBox("Plain");
        EXPECT_EQ(boxes.boxes.back().caption, "Backend test");
        EXPECT_EQ(boxes.boxes.back().icon, QMessageBox::Warning);
        host.EndDialog(IDOK);
    });
}

TEST_F(QtHostTest, MessageBoxesWidenToTheirLinesUpToAPartOfTheScreen)
{
    // One copy is 81 characters long. The second case has a longest line of 162 characters and
    // must not wrap; the third puts 486 on one line, more than the box may widen to.
    const std::string words = "Firmware update terminated and the unit may need its Reset button pressed again. ";
    struct Case {
        std::string text;
        bool wraps;
    };
    const Case cases[] = {
        {"The Corvane Qd Interface firmware has been successfully updated.     ", false},
        {words + words + "\n" + words, false},
        {words + words + words + words + words + words, true},
    };
    Run([&](QtHost& host) {
        for (const Case& c : cases) {
            // Starts as the opposite of what is expected, so the case fails if the hook never ran
            // or gave up because the label was not found.
            bool wrapped = !c.wraps;
            int labelWidth = 0, textWidth = 0;
            boxes.whileOpen = [&](QMessageBox& box, const qdtest::ShownBox&) {
                // This is the object name Qt gives to the text label inside a QMessageBox.
                auto* label = box.findChild<QLabel*>("qt_msgbox_label");
                ASSERT_NE(label, nullptr);
                wrapped = label->wordWrap();
                labelWidth = label->width();
                // The lines are measured one by one because a break in the text is not wrapping:
                // the label has to fit the longest line, not their sum.
                for (const QString& line : label->text().split('\n'))
                    textWidth = std::max(textWidth, label->fontMetrics().horizontalAdvance(line));
            };
            host.MessageBox(c.text, "Caption", MB_OK);
            EXPECT_EQ(wrapped, c.wraps) << c.text;
            if (!c.wraps) {
                EXPECT_GE(labelWidth, textWidth) << c.text;
            }
        }
        host.EndDialog(IDOK);
    });
}

TEST_F(QtHostTest, KeysGiveTheCommandsOfTheDialogManager)
{
    struct Case {
        const char* name;
        int focus;
        Qt::Key key;
        bool disableCancel;
        bool disableOk;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"Esc", ID_A1, Qt::Key_Escape, false, false, {"IDCANCEL"}},
        {"Esc with Cancel disabled", ID_A1, Qt::Key_Escape, true, false, {}},
        {"Enter off a button", ID_A1, Qt::Key_Return, false, false, {"IDOK"}},
        {"Enter with the default button disabled", ID_A1, Qt::Key_Return, false, true, {}},
        {"Enter on a button clicks it", IDCANCEL, Qt::Key_Return, false, false, {"IDCANCEL"}},
        {"Enter on the keypad", ID_A1, Qt::Key_Enter, false, false, {"IDOK"}},
    };
    Run([&](QtHost& host) {
        for (const Case& c : cases) {
            dialog.log.clear();
            // Both buttons are set afresh for each case, so a button disabled in one case is not
            // still disabled in the next.
            host.EnableItem(IDCANCEL, !c.disableCancel);
            host.EnableItem(IDOK, !c.disableOk);
            host.SetFocusItem(c.focus);
            // The key goes to whatever really holds the focus, so the case also depends on
            // SetFocusItem. With Cancel focused, Enter must click Cancel instead of the default
            // OK.
            QTest::keyClick(host.Window()->focusWidget(), c.key);
            EXPECT_EQ(dialog.log, c.log) << c.name;
            EXPECT_FALSE(host.Ended()) << c.name;
        }
        host.EndDialog(IDOK);
    });
}

TEST_F(QtHostTest, CloseGoesThroughTheSystemMenuAndIsRefusedWhileGrayed)
{
    dialog.endOnCommand = true;
    const int result = Run([&](QtHost& host) {
        host.AppendSystemMenuSeparator();
        host.AppendSystemMenuItem(IDM_EXTRA, "Extra...");

        // The stand-in system menu lists the entries with their state.
        host.EnableSystemMenuItem(SC_CLOSE, false);
        // Built while Close is grayed, so the entry's state shows up in the list. The test owns
        // the menu and keeps it to trigger the last entry further down.
        std::unique_ptr<QMenu> menu = host.BuildSystemMenu();
        std::vector<std::pair<QString, bool>> entries;
        for (QAction* a : menu->actions())
            entries.push_back({a->isSeparator() ? QString("-") : a->text(), a->isEnabled()});
        EXPECT_EQ(entries, (std::vector<std::pair<QString, bool>>{
                               {"Minimize", true}, {"Close", false}, {"-", true}, {"Extra...", true}}));

        // Grayed: neither the window's close nor the entry does anything.
        host.Window()->close();
        host.SystemCommand(SC_CLOSE);
        // The dialog logs each WM_SYSCOMMAND it gets, so an empty log shows that a grayed Close is
        // dropped before it reaches the dialog.
        EXPECT_TRUE(dialog.log.empty());
        EXPECT_TRUE(host.Window()->isVisible());

        // Other entries reach the dialog.
        menu->actions().back()->trigger();
        EXPECT_EQ(dialog.log, (std::vector<std::string>{"syscommand " + std::to_string(IDM_EXTRA)}));

        // Enabled again: close is the system command, then the Cancel command.
        dialog.log.clear();
        host.EnableSystemMenuItem(SC_CLOSE, true);
        host.Window()->close();
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dialog.log, (std::vector<std::string>{"syscommand " + std::to_string(SC_CLOSE), "IDCANCEL", "destroy"}));
}

TEST_F(QtHostTest, RadioButtonsAreExclusiveWithinTheirTemplateGroup)
{
    Run([&](QtHost& host) {
        dialog.CheckRadioButton(ID_A1, ID_A3, ID_A1);
        host.SetCheck(ID_B2, true);
        QTest::mouseClick(host.Widget(ID_A2), Qt::LeftButton);
        EXPECT_EQ(dialog.GetCheckedRadioButton(ID_A1, ID_A3), ID_A2);
        EXPECT_FALSE(host.GetCheck(ID_A1));
        EXPECT_TRUE(host.GetCheck(ID_B2)); // the other group keeps its choice
        EXPECT_EQ(dialog.log, (std::vector<std::string>{"click A2"}));

        // A click on the checked button keeps it checked.
        QTest::mouseClick(host.Widget(ID_A2), Qt::LeftButton);
        EXPECT_TRUE(host.GetCheck(ID_A2));

        // Setting a button by code touches no other; clearing them all works.
        host.SetCheck(ID_A3, true);
        EXPECT_TRUE(host.GetCheck(ID_A2));
        // -1 matches no id between 201 and 203, so every button of the range is cleared, including
        // A2 and A3, which were both checked. GetCheckedRadioButton then answers 0 for "none".
        dialog.CheckRadioButton(ID_A1, ID_A3, -1);
        EXPECT_EQ(dialog.GetCheckedRadioButton(ID_A1, ID_A3), 0);

        // A disabled button ignores the click.
        host.EnableItem(ID_B1, false);
        QTest::mouseClick(host.Widget(ID_B1), Qt::LeftButton);
        EXPECT_FALSE(host.GetCheck(ID_B1));
        host.EndDialog(IDOK);
    });
}

TEST_F(QtHostTest, AmpersandsShowAsTheStylesSay)
{
    Run([&](QtHost& host) {
        EXPECT_EQ(static_cast<QLabel*>(host.Widget(ID_HOT))->text(), "Fish & Chips");
        EXPECT_EQ(static_cast<QLabel*>(host.Widget(ID_PREFIX))->text(), "Fish & Chips");
        // Qt's group box reads '&' as a mnemonic: a literal one is doubled.
        EXPECT_EQ(static_cast<QGroupBox*>(host.Widget(ID_LITERAL_GROUP))->title(), "A && B");
        EXPECT_EQ(static_cast<QGroupBox*>(host.Widget(ID_MNEMONIC_GROUP))->title(), "&Options");
        host.SetItemText(ID_LITERAL_GROUP, "Support & Contact");
        EXPECT_EQ(static_cast<QGroupBox*>(host.Widget(ID_LITERAL_GROUP))->title(), "Support && Contact");
        // The dialog gets back what it set.
        EXPECT_EQ(host.GetItemText(ID_LITERAL_GROUP), "Support & Contact");
        EXPECT_EQ(host.GetItemText(ID_PREFIX), "Fish && &Chips");
        host.EndDialog(IDOK);
    });
}

TEST_F(QtHostTest, HighlightFollowsOnCtlColorAfterEachMessageAndText)
{
    Run([&](QtHost& host) {
        EXPECT_FALSE(host.Highlighted(ID_HOT));
        dialog.hot = true;
        // The message itself has no bearing on the colour. Any handled message makes the host ask
        // OnCtlColor again, and only after that does the highlight appear.
        dialog.PostMessage(UWM_ONE);
        EXPECT_TRUE(ProcessUntil([&] { return host.QueuedMessages() == 0; }));
        EXPECT_TRUE(host.Highlighted(ID_HOT));
        const QFont font = host.Widget(ID_HOT)->font();
        EXPECT_TRUE(font.bold());
        // The highlight brings its own size, 9 points against the template's 8. The colour
        // expected next is the plain Windows red, which is what a light window gets.
        EXPECT_EQ(font.pointSize(), 9);
        EXPECT_EQ(host.Widget(ID_HOT)->palette().color(QPalette::WindowText), QColor(192, 0, 0));
        EXPECT_FALSE(host.Highlighted(ID_PREFIX));

        dialog.hot = false;
        host.SetItemText(ID_HOT, "Plain now");
        EXPECT_FALSE(host.Highlighted(ID_HOT));
        EXPECT_FALSE(host.Widget(ID_HOT)->font().bold());
        host.EndDialog(IDOK);
    });
}

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    // The filter goes away with the counter, which is local to the script and so is gone before
    // the dialog is. Widgets never painted read as 0, because the map creates missing entries with
    // that value.
    void Watch(QWidget* w) { w->installEventFilter(this); }
    std::map<QObject*, int> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Counting must not change the drawing: the filter returns false, so the widget still gets
        // its paint event.
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        return false;
    }
};

TEST_F(QtHostTest, PaintInsideAHandlerDrawsWhatChangedAndInvalidateShowsTheWholeWindow)
{
    // The transfer's page loop: a long handler that changes a line, posts
    // WM_PAINT and dispatches it; the window must show the new line at once
    // and draw nothing else anew. Every fourth page it invalidates the whole
    // window and has it painted (UpdateWindow): all of it goes to the screen
    // again, from the pixels the controls last drew.
    Run([&](QtHost& host) {
        EXPECT_TRUE(ProcessUntil([&] { return host.Window()->isVisible(); }));
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(); // the first paint of the window
        PaintCounter counter;
        QWidget* const changed = host.Widget(ID_HOT);
        QWidget* const others[] = {host.Widget(ID_PREFIX), host.Widget(IDOK), host.Widget(ID_A1),
                                   host.Widget(ID_MNEMONIC_GROUP)};
        counter.Watch(changed);
        for (QWidget* w : others)
            counter.Watch(w);
        // Later checks are relative to this value, since opening the window may already have
        // counted.
        const int shownBefore = host.WholeWindowShown();

        host.SetItemText(ID_HOT, "Page 2");
        // The script never returns to the event loop between the new text and the check, so the
        // one paint can only come from the pumped WM_PAINT.
        dialog.PostMessage(WM_PAINT);
        host.PumpMessage(); // no return to the event loop in between
        EXPECT_EQ(counter.paints[changed], 1);
        for (QWidget* w : others)
            EXPECT_EQ(counter.paints[w], 0) << w->metaObject()->className() << " painted though unchanged";
        EXPECT_EQ(host.WholeWindowShown(), shownBefore);

        host.UpdateWindow(); // nothing changed since
        EXPECT_EQ(counter.paints[changed], 1);

        host.SetItemText(ID_HOT, "Page 5");
        host.Invalidate(false);
        host.UpdateWindow();
        // Drawing and showing are counted apart: the changed line is drawn a second time, the
        // other controls stay at 0, and yet the whole window is shown once more.
        EXPECT_EQ(counter.paints[changed], 2);
        for (QWidget* w : others)
            EXPECT_EQ(counter.paints[w], 0) << w->metaObject()->className() << " drawn anew";
        EXPECT_EQ(host.WholeWindowShown(), shownBefore + 1);
        host.UpdateWindow();
        EXPECT_EQ(host.WholeWindowShown(), shownBefore + 1) << "once per Invalidate";

        // Outside a handler the event loop's next turn shows it.
        host.Invalidate(false);
        EXPECT_TRUE(ProcessUntil([&] { return host.WholeWindowShown() == shownBefore + 2; }));
        host.EndDialog(IDOK);
    });
}

TEST_F(QtHostTest, WaitCursorNestsAndMessageBoxesShowTheArrow)
{
    Run([&](QtHost& host) {
        // No override cursor counts as the arrow, so the check inside the box accepts both a
        // removed override and an arrow set on top of it.
        const auto shape = [] { return QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor; };
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        host.BeginWaitCursor();
        host.BeginWaitCursor();
        // Two begins and one end leave one level open, so the wait cursor must stay until the
        // second end below.
        host.EndWaitCursor();
        EXPECT_EQ(shape(), Qt::WaitCursor);
        // Starts as the wait cursor, so the check can pass only if the box really opened and the
        // hook ran.
        Qt::CursorShape inBox = Qt::WaitCursor;
        boxes.whileOpen = [&](QMessageBox&, const qdtest::ShownBox&) { inBox = shape(); };
        host.MessageBox("Busy?", "Caption", MB_OK);
        EXPECT_EQ(inBox, Qt::ArrowCursor);
        EXPECT_EQ(shape(), Qt::WaitCursor);
        host.EndWaitCursor();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        host.EndDialog(IDOK);
    });
}

TEST_F(QtHostTest, LinksReportEveryMouseMessageAndFocusIsReported)
{
    Run([&](QtHost& host) {
        const std::string text = "Mail: mailto:a@b.example\nWeb: www.c.example";
        // The first ten characters are "Mail: mail", so the cut falls inside "mailto:". The link
        // must be recognised in the joined text, not in the separate pieces.
        host.SetRichText(ID_LINKS, text.substr(0, 10));
        host.SetRichText(ID_LINKS, text.substr(10)); // appended at the end
        EXPECT_EQ(host.GetItemText(ID_LINKS), text);
        auto* box = static_cast<QTextBrowser*>(host.Widget(ID_LINKS));
        EXPECT_EQ(box->toPlainText().toStdString(), text);
        EXPECT_FALSE(box->focusPolicy() & Qt::TabFocus);

        // Turns a text offset into a point in the viewport. The cursor rectangle sits on the edge
        // between two characters, so two pixels to the right land on the one that follows.
        const auto pointAt = [&](size_t pos) {
            QTextCursor cursor(box->document());
            cursor.setPosition(static_cast<int>(pos));
            return box->cursorRect(cursor).center() + QPoint(2, 0);
        };
        const size_t mail = text.find("mailto:");
        const size_t web = text.find("www.");
        QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, pointAt(mail + 3));

        QTest::mouseClick(box->viewport(), Qt::RightButton, {}, pointAt(web + 3));
        QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, pointAt(1)); // not a link

        // Each click on a link gives a press and a release, two clicks make four, and the click on
        // plain text adds none. This is an ASSERT because the loop below indexes all four.
        ASSERT_EQ(dialog.links.size(), 4u);
        const std::pair<UINT, std::string> expected[] = {
            {WM_LBUTTONDOWN, "mailto:a@b.example"},
            {WM_LBUTTONUP, "mailto:a@b.example"},
            {WM_RBUTTONDOWN, "www.c.example"},
            {WM_RBUTTONUP, "www.c.example"},
        };
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(dialog.links[i].code, EN_LINK);
            EXPECT_EQ(dialog.links[i].controlId, ID_LINKS);
            EXPECT_EQ(dialog.links[i].mouseMessage, expected[i].first) << i;
            EXPECT_EQ(dialog.links[i].text, expected[i].second) << i;
        }
        EXPECT_EQ(dialog.links[0].rangeMin, static_cast<long>(mail));
        EXPECT_EQ(dialog.links[0].rangeMax, static_cast<long>(mail + 18));
        // Three clicks but one notification: the first moves the focus into the box, and the later
        // ones find it already there.
        EXPECT_EQ(dialog.Count("setfocus"), 1u);
        host.EndDialog(IDOK);
    });
}

} // namespace
