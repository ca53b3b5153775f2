// Pairpad's dialog in-process: keys, the typed and the stored address, saving.
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DeviceRoot.h"
#include "PairpadDlg.h"
#include "qrx/host.h"

namespace {

// The dialog with its boxes recorded instead of shown, running a script once it is up.
class CScriptedDlg : public CBtAddressDlg {
public:
    // The script runs once, from the first message pumped after OnInitDialog.
    explicit CScriptedDlg(std::function<void(CScriptedDlg&)> script) : m_script(std::move(script)) {}
    BOOL OnInitDialog() override {
        BOOL focus = CBtAddressDlg::OnInitDialog();
        // Posting rather than calling lets the dialog finish creation and the modal loop start
        // before the script sends clicks. The base's focus answer is returned unchanged.
        PostMessage(WM_APP);
        return focus;
    }
    BEGIN_MSG_MAP(CScriptedDlg)
        MESSAGE_HANDLER(WM_APP, OnScript)
        CHAIN_MSG_MAP(CBtAddressDlg)
    END_MSG_MAP()

    void Press(const std::u16string& keys) {
        for (char16_t k : keys) {
            // '0' maps to IDC_KEY_0, anything from 'A' up maps to IDC_KEY_A plus its offset, and
            // the rest map to IDC_KEY_1 plus their offset from '1'. '<' and 'S' are replaced
            // afterwards, so 'S' never reaches IDC_KEY_A + 18.
            int id = k == u'0' ? IDC_KEY_0 : k >= u'A' ? IDC_KEY_A + (k - u'A') : IDC_KEY_1 + (k - u'1');
            if (k == u'<') id = IDC_BACKSPACE;
            if (k == u'S') id = IDC_SAVE;
            // BM_CLICK makes the button send its own click notice to the dialog, as a tap would.
            SendDlgItemMessage(id, BM_CLICK);
        }
    }
    std::u16string Typed() const { return GetDlgItemText(IDC_TYPED); }

    std::vector<std::u16string> boxes;  // "caption: text"

protected:
    // Every box is recorded and answered with IDOK at once, so a script never waits on one.
    int ShowBox(LPCWSTR text, LPCWSTR caption) override {
        boxes.push_back(std::u16string(caption) + u": " + text);
        return IDOK;
    }

private:
    LRESULT OnScript(UINT, WPARAM, LPARAM, BOOL&) {
        m_script(*this);
        // Ending the dialog after the script returns makes DoModal return IDOK. EXPECTs inside the
        // script still report as usual.
        EndDialog(IDOK);
        return 0;
    }
    std::function<void(CScriptedDlg&)> m_script;
};

class PairpadTest : public DeviceRootTest {
protected:
    void Run(std::function<void(CScriptedDlg&)> script) {
        CScriptedDlg dlg(std::move(script));
        // A failed ASSERT here returns only from Run, not from the test body.
        ASSERT_EQ(dlg.DoModal(), IDOK);
    }
    std::string Stored() const { return root.ReadFile("NAND Flash/PeerAddr.dat"); }
    // Opens the host path of the file; returns true only if it exists and can be opened.
    bool StoredExists() const { return std::ifstream(root.Host("NAND Flash/PeerAddr.dat")).good(); }
};

TEST_F(PairpadTest, KeysTypeTwelveDigitsAndSaveThemInOrder) {
    Run([&](CScriptedDlg& d) {
        EXPECT_EQ(d.GetDlgItemText(IDC_STORED), u"");  // no file yet
        d.Press(u"<");                                 // backspace on nothing
        EXPECT_EQ(d.Typed(), u"");
        d.Press(u"0017E9A0B1C");
        d.Press(u"S");
        // Eleven keys fall short of twelve, so the save is refused with one box and no file is
        // written.
        EXPECT_EQ(d.boxes, std::vector<std::u16string>{u"Error: Please fill 12 numbers"});
        EXPECT_FALSE(StoredExists());
        // Only 'D' is taken; 'F' would be the thirteenth character.
        d.Press(u"DF");  // the 13th key is ignored
        EXPECT_EQ(d.Typed(), u"0017E9A0B1CD");
        d.Press(u"<");
        EXPECT_EQ(d.Typed(), u"0017E9A0B1C");
        d.Press(u"9S");
        EXPECT_EQ(d.boxes.back(), u"Notice: Success");
        // Its timer makes the dialog topmost.
        DWORD start = GetTickCount();
        MSG m;
        // Pumps messages for up to 20 s until the dialog's window gains WS_EX_TOPMOST.
        while (!(GetWindowLongW(d, GWL_EXSTYLE) & WS_EX_TOPMOST) && GetTickCount() - start < 20000) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        }
        EXPECT_TRUE(GetWindowLongW(d, GWL_EXSTYLE) & WS_EX_TOPMOST);
    });
    // After the dialog ends, the file holds exactly the twelve typed characters.
    EXPECT_EQ(Stored(), "0017E9A0B1C9");
    // The stored address is shown at the next start.
    Run([&](CScriptedDlg& d) { EXPECT_EQ(d.GetDlgItemText(IDC_STORED), u"0017E9A0B1C9"); });
}

TEST_F(PairpadTest, AFailedSaveSaysSoAndKeepsTheOldFile) {
    root.WriteFile("NAND Flash/PeerAddr.dat", "112233445566");
    Run([&](CScriptedDlg& d) {
        d.Press(u"AABBCCDDEEFF");
        // With the volume removed the write fails. The volume comes back before the check so that
        // Stored can read the untouched old file.
        ASSERT_TRUE(qrx::RemoveVolume("NAND Flash"));
        d.Press(u"S");
        ASSERT_TRUE(qrx::ArriveVolume("NAND Flash"));
        EXPECT_EQ(d.boxes, std::vector<std::u16string>{u"Error: Can't write file"});
    });
    EXPECT_EQ(Stored(), "112233445566");

    // A file longer than an address shows its first 12 bytes; a save cut before its rename is
    // finished at the next start.
    root.WriteFile("NAND Flash/PeerAddr.dat", "0123456789ABCDEF");
    // Only the first 12 of the 16 bytes are shown.
    Run([&](CScriptedDlg& d) { EXPECT_EQ(d.GetDlgItemText(IDC_STORED), u"0123456789AB"); });
    std::remove(root.Host("NAND Flash/PeerAddr.dat").c_str());
    root.WriteFile("NAND Flash/PeerAddr.dat.tmp", "A1B2C3D4E5F6");
    Run([&](CScriptedDlg& d) { EXPECT_EQ(d.GetDlgItemText(IDC_STORED), u"A1B2C3D4E5F6"); });
}

}  // namespace

TEST_F(PairpadTest, KeysDrawTheirCaptionsLargeAndWhole) {
    Run([&](CScriptedDlg& d) {
        auto metrics = [&](int id, TEXTMETRICW& tm, SIZE& save) {
            HDC dc = CreateCompatibleDC(nullptr);
            // Selects the control's own WM_GETFONT font into a memory DC, reads its metrics and
            // the width of "SAVE", and puts the old font back before deleting the DC.
            HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(d.SendDlgItemMessage(id, WM_GETFONT)));
            GetTextMetricsW(dc, &tm);
            GetTextExtentPoint32W(dc, u"SAVE", 4, &save);
            SelectObject(dc, old);
            DeleteDC(dc);
        };
        TEXTMETRICW key{}, dialog{};
        SIZE save{}, unused{};
        metrics(IDC_SAVE, key, save);
        metrics(IDC_KEY_0, dialog, unused);
        EXPECT_EQ(key.tmHeight, dialog.tmHeight);  // every key has the one font
        HDC dc = CreateCompatibleDC(nullptr);
        // The dialog's own font, measured the same way.
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(d.SendMessage(WM_GETFONT)));
        GetTextMetricsW(dc, &dialog);
        SelectObject(dc, old);
        DeleteDC(dc);
        EXPECT_GE(key.tmHeight, dialog.tmHeight * 2);  // the template's own font stays small
        RECT r;
        ::GetClientRect(d.GetDlgItem(IDC_SAVE), &r);
        // "SAVE" must fit with at least 4 pixels to spare across, and the font height must fit
        // inside the button's client height.
        EXPECT_LE(save.cx, r.right - 4);
        EXPECT_LE(key.tmHeight, r.bottom);
    });
}
