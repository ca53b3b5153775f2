/*
 * Carries out remote commands for the main frame: each request number is matched to its two-letter
 * code and checked against remote mode, the idle state and its field. It is then applied to the
 * global settings, the operation record, the serial file or the pages. Changes that must persist
 * are written at once and put back when the save fails, so the reply matches what is stored. A
 * handled command ends in either an error record or a reply, sent over Bluetooth when wBtRemote is
 * set and otherwise over the wired link; several rows reply by echoing their code and field.
 */
#include "app/RemoteDispatch.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "app/LinkPort.h"
#include "app/MainFrame.h"
#include "app/OperationWnd.h"
#include "app/Pages.h"
#include "app/RemoteFields.h"
#include "ui/ShellPanel.h"
#include "app/Settings.h"
#include "app/TopBar.h"
#include "radiolink/QrxFrame.h"

namespace {

// Room for the longest body and its terminator.
constexpr size_t kBody = qrxframe::kMaxBody + 1;
// The model name field holds 63 characters and its terminator.
constexpr int kModelChars = 63;

// One settings limit the host may set: the accepted range, inclusive at both ends, and where its
// double lies in g_Settings.
struct Limit {
    UINT msg;
    double low, high;
    size_t offset;  // a double of the settings record
    BOOL axes;      // the graph's axes follow the settings maxima
};
const Limit kLimits[] = {
    {1154, 0, 400, offsetof(SettingsRecord, dMinCurrent), TRUE},  // H9
    {1156, 0, 150, offsetof(SettingsRecord, dMaxVoltage), TRUE},  // H1
    {1157, 0, 400, offsetof(SettingsRecord, dMaxCurrent), TRUE},  // H2
    {1158, 0, 200, offsetof(SettingsRecord, dCutVoltage), FALSE}, // H3
    {1159, 0, 450, offsetof(SettingsRecord, dCutCurrent), FALSE}, // H4
    {1163, 0, 150, offsetof(SettingsRecord, dMinVoltage), TRUE},  // H8
};

const char* CodeOf(UINT msg) {
    static const char* const kCodes[] = {
        "B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "", "",  "C0", "C1", "C2", "C3", "C4",
        "C5", "C6", "",   "",   "",   "E0", "E1", "E2", "E3", "", "",  "",   "",   "",   "H9",
        "H0", "H1", "H2", "H3", "H4", "H5", "H6", "H7", "H8", "", "S0", "S2", "S1", "S3"};
    // The subtraction is unsigned, so a number below WM_PCCOMM_FIRST wraps high and fails the
    // bound; blank entries and numbers past the table give an empty code, which sends no echo
    // reply.
    const UINT k = msg - WM_PCCOMM_FIRST;
    return k < sizeof kCodes / sizeof kCodes[0] ? kCodes[k] : "";
}

void ModelText(char* out, size_t size) {
    // A failed conversion leaves an empty text; the last byte is forced to a terminator so a cut
    // name still ends.
    if (WideCharToMultiByte(CP_ACP, 0, g_Settings.szModelName, -1, out, static_cast<int>(size), nullptr, nullptr) <= 0)
        out[0] = '\0';
    out[size - 1] = '\0';
}

// Code "B1" with text "X" gives "B1,X,"; the output is cut at kBody.
void Body(char* body, const char* code, const char* text) { std::snprintf(body, kBody, "%s,%s,", code, text); }

BOOL IsRemote(const CMainFrame& f) { return f.m_bRemoteControl != 0; }

void SetIcon(CMainFrame& f, int icon, int on) {
    if (f.m_pTopBarWnd) f.m_pTopBarWnd->SetIcon(icon, on);
}

void ResetAxes(CMainFrame& f) {
    if (f.m_pOperationWnd) f.m_pOperationWnd->SetGraphAxes(TRUE, 0, 0, 0);
}

// A settings change the file must keep: when the save fails the old bytes are put back, so that
// what the host is told, what the pages show and what a restart reads agree.
BOOL StoreSetting(void* field, const void* value, size_t size) {
    // The backup is sized for the model name, the largest field stored here; a larger size is
    // refused before anything changes.
    BYTE old[sizeof g_Settings.szModelName];
    if (size > sizeof old) return FALSE;
    std::memcpy(old, field, size);
    std::memcpy(field, value, size);
    if (SaveSettingFile()) return TRUE;
    std::memcpy(field, old, size);
    return FALSE;
}

// B4: the name cut to the field; 0 for an empty name or one that does not convert.
BOOL ModelNameOf(const char* text, WCHAR (&name)[64]) {
    // Zeroing first and converting at most 63 characters keeps the last WCHAR as the terminator.
    std::memset(name, 0, sizeof name);
    const int chars = static_cast<int>(strnlen(text, kModelChars));
    return chars > 0 && MultiByteToWideChar(CP_ACP, 0, text, chars, name, kModelChars) > 0;
}

// B1 and B2; the operation thread reads the field on its own.
BOOL StoreStreaming(DWORD on) {
    std::atomic_ref<DWORD> streaming(g_Settings.dwRemoteStreaming);
    // exchange swaps the flag atomically, since the operation thread reads it without a lock.
    const DWORD old = streaming.exchange(on);
    if (SaveSettingFile()) return TRUE;
    streaming.store(old);
    return FALSE;
}

// The H rows; 0 refuses.
BOOL SetLimit(CMainFrame& f, UINT msg, const char* field) {
    double value = 0;
    long whole = 0;
    WORD value16 = 0;
    switch (msg) {
        case 1155:  // H0
            // H0 accepts only 50 or 60.
            if (!ParseRemoteWhole(field, &whole) || (whole != 50 && whole != 60)) return FALSE;
            value16 = static_cast<WORD>(whole);
            if (!StoreSetting(&g_Settings.wFrequency, &value16, sizeof value16)) return FALSE;
            AdminRefreshFrequencyText(f);
            return TRUE;
        case 1160:  // H5
        case 1161:  // H6
            // H5 and H6 take whole numbers from 0 to 4000 into their own WORD.
            if (!ParseRemoteWhole(field, &whole) || whole < 0 || whole > 4000) return FALSE;
            value16 = static_cast<WORD>(whole);
            return StoreSetting(msg == 1160 ? &g_Settings.wLimitH5 : &g_Settings.wLimitH6, &value16, sizeof value16);
        case 1162: {  // H7
            WORD limits[3];
            if (!ParseRemoteLimits(field, limits)) return FALSE;
            // The three limits lie side by side (offsets 258, 260, 262).
            static_assert(offsetof(SettingsRecord, nHeatsinkLimit) - offsetof(SettingsRecord, nBatTempLimit) == 4);
            // All three WORDs are stored and restored as one block, so a failed save changes none
            // of them.
            return StoreSetting(&g_Settings.nBatTempLimit, limits, sizeof limits);
        }
        default:
            break;
    }
    for (const Limit& l : kLimits) {
        if (l.msg != msg) continue;
        // Bounds are inclusive: an H1 of 150 is kept, 150.5 is refused.
        if (!ParseRemoteNumber(field, &value) || value < l.low || value > l.high) return FALSE;
        if (!StoreSetting(reinterpret_cast<BYTE*>(&g_Settings) + l.offset, &value, sizeof value)) return FALSE;
        // H1, H3 and H8 are voltages, the others currents.
        if (msg == 1156 || msg == 1158 || msg == 1163) AdminRefreshVoltText(f);
        else AdminRefreshAmpText(f);
        // Only rows flagged in the table reset the axes, after the text refresh.
        if (l.axes) ResetAxes(f);
        return TRUE;
    }
    // A number in neither the switch nor the table is refused.
    return FALSE;
}

int StartRun(CMainFrame& f, UINT msg) {
    COperationWnd* op = f.m_pOperationWnd;
    // Without the operation window the caller sees a nonzero result and refuses.
    if (!op) return 1;
    // The popup is closed and the pages reset before any start. 1136 starts a program, 1137 a
    // restoration and any other number a discharge; the caller takes a nonzero result as a
    // refusal.
    ClosePopup(FALSE);
    f.ResetPages();
    if (msg == 1136) return op->StartProgram(1);
    return msg == 1137 ? op->StartRestoration(1) : op->StartDischarge(1);
}

}  // namespace

void SendRemoteReply(CMainFrame& frame, const char* body) {
    // An empty or null body sends nothing, which is how rows with no reply end.
    if (!body || !body[0]) return;
    if (g_Settings.wBtRemote) BtSendCommand(body);
    else if (frame.m_pLinkPort) frame.m_pLinkPort->SendRecord(body);
}

void SendRemoteError(CMainFrame& frame, int code) {
    if (g_Settings.wBtRemote) BtSendErrorCode(code);
    else LinkSendError(frame, code);
}

LRESULT DispatchRemoteCommand(CMainFrame& f, UINT msg, WPARAM wParam) {
    COperationWnd* op = f.m_pOperationWnd;
    // For most rows wParam points to the field text; 1128 and 1130 read it as a number instead.
    // idle is taken once, before the switch.
    const char* field = reinterpret_cast<const char*>(wParam);
    const char* code = CodeOf(msg);
    const BOOL idle = OperationIsIdle(f);
    char body[kBody] = {};
    char text[160];
    int refuse = 0;

    switch (msg) {
        case 1125:  // B0: the record goes out by itself
            if (op) op->SendStatusRecord(0, 1);
            return 0;
        case 1126:
        case 1127:
        case 1128:
            if (msg == 1128) {
                // 1128 switches the reply channel without saving it, so the reply that follows
                // already goes out on the new channel.
                const int bt = wParam == 1;
                g_Settings.wBtRemote = static_cast<WORD>(bt);
                SetIcon(f, TOPBAR_BT_ICON, bt);
            } else if (!StoreStreaming(msg == 1126)) {
                refuse = REMOTE_ERROR_REFUSED;
                break;
            }
            ModelText(text, sizeof text);
            Body(body, code, text);
            break;
        case 1129: {
            // An empty name (also a Bluetooth field without its comma) would blank the model, which
            // names the ports and storage of the next start: the stored name stays.
            WCHAR name[64];
            if (!field || !ModelNameOf(field, name) || !StoreSetting(g_Settings.szModelName, name, sizeof name)) {
                refuse = REMOTE_ERROR_REFUSED;
                break;
            }
            AdminRefreshModelText(f);
            UpdateModelLabel();
            ModelText(text, sizeof text);
            Body(body, code, text);
            break;
        }
        case 1130: {
            // wParam is a character here: '3' gives step 3, read from steps[2]; anything outside
            // '1' to '6' is refused with the step error.
            const int n = static_cast<int>(wParam) - '0';
            if (n < 1 || n > 6) refuse = REMOTE_ERROR_STEP;
            else FormatStepReply(n, g_OpMode.steps[n - 1], body, sizeof body);
            break;
        }
        case 1131: {
            const BYTE first = f.m_McuVersion[0];
            // Example: a first byte of 242 gives level 23, so with 5 in the fourth byte the body
            // reads "B6,44,2.3.5"; an unlisted first byte gives 0.0.
            const int level = first == 240 ? 10 : first == 241 ? 20 : first == 242 ? 23 : 0;
            std::snprintf(body, sizeof body, "B6,%s,%d.%d.%d", "44", level / 10, level % 10, f.m_McuVersion[3]);
            break;
        }
        case 1132:
            std::snprintf(body, sizeof body, "B7,%d,", g_Settings.wUnitEnable);
            break;
        case 1135:
            // A stop needs remote mode and a run in progress.
            if (!IsRemote(f) || idle) refuse = REMOTE_ERROR_REFUSED;
            else OperationStopRun(f, 0);
            break;
        case 1136:
            // In remote mode while idle, 1136 starts a program; otherwise it only applies the
            // program edit and repaints the operation panel.
            if (IsRemote(f) && idle) {
                if (StartRun(f, msg)) refuse = REMOTE_ERROR_REFUSED;
            } else {
                ClosePopup(FALSE);
                if (op && op->ApplyProgramEdit(1) && op->Panel()) InvalidateRect(op->Panel()->GetHwnd(), nullptr, FALSE);
            }
            break;
        case 1137:
        case 1138:
            if (!IsRemote(f) || !idle || StartRun(f, msg)) refuse = REMOTE_ERROR_REFUSED;
            break;
        case 1139:
            // Entering remote mode leaves only the operation page shown, lights the PC icon and
            // sets the flag; the reply echoes code and field.
            AdminShow(f, 0);
            SettingShow(f, 0);
            OperationShow(f, 1);
            if (f.m_pTopBarWnd) f.m_pTopBarWnd->SetPage(SHELL_OPERATION, 5, 1);
            SetIcon(f, TOPBAR_PC_ICON, 1);
            f.m_bRemoteControl = 1;
            break;
        case 1140:
            SetIcon(f, TOPBAR_PC_ICON, 0);
            f.m_bRemoteControl = 0;
            break;
        case 1141:
            if (!IsRemote(f) || !op) refuse = REMOTE_ERROR_REFUSED;
            else op->PauseResume();
            break;
        case 1145:
        case 1146:
        case 1147:
        case 1148: {
            double value = 0;
            DWORD seconds = 0;
            int number = 0;
            ProgramStep step{};
            // The whole record is copied first so a failed save can undo the edit; exactly one of
            // the four rows below applies.
            const OpModeRecord before = g_OpMode;
            int ok = IsRemote(f) && op && field;
            if (ok && msg == 1145) ok = ParseRemoteNumber(field, &value) && op->SetRemoteVolt(value);
            if (ok && msg == 1146) ok = ParseRemoteNumber(field, &value) && op->SetRemoteAmp(value);
            if (ok && msg == 1147) ok = ParseRemoteTime(field, &seconds) && op->SetRemoteTime(seconds);
            if (ok && msg == 1148) ok = ParseRemoteStep(field, &number, &step) && op->SetRemoteStep(number, &step);
            if (!ok) {
                refuse = REMOTE_ERROR_REFUSED;
            } else if (!SaveOpModeFile()) {
                // The record in memory is put back so it matches the file that was not rewritten.
                op->UndoRemoteEdit(before);
                refuse = REMOTE_ERROR_REFUSED;
            }
            break;
        }
        case 1154:
        case 1155:
        case 1156:
        case 1157:
        case 1158:
        case 1159:
        case 1160:
        case 1161:
        case 1162:
        case 1163:
            // Limits change only while idle.
            if (!idle || !field || !SetLimit(f, msg, field)) refuse = REMOTE_ERROR_REFUSED;
            break;
        case 1165: {
            SYSTEMTIME t;
            // SetSystemTime takes the time as UTC.
            if (!field || !ParseRemoteClock(field, &t) || !SetSystemTime(&t)) refuse = REMOTE_ERROR_REFUSED;
            break;
        }
        case 1166: {
            const size_t length = field ? std::strlen(field) : 0;
            // An empty field (Bluetooth: no closing comma) must not wipe the stored number.
            if (!field || length == 0 || length > SERIAL_TEXT_MAX || !SaveSerialFile(field, static_cast<DWORD>(length)))
                refuse = REMOTE_ERROR_REFUSED;
            break;
        }
        case 1167: {
            char serial[SERIAL_TEXT_MAX + 1];
            const DWORD length = LoadSerialFile(serial, sizeof serial);
            if (length == 0) refuse = REMOTE_ERROR_REFUSED;
            else std::snprintf(body, sizeof body, "S1,%.*s,", static_cast<int>(length), serial);
            break;
        }
        // Nothing to do; the reply echoes the code and field.
        case 1168:
            break;
        // Queued by the wired link from a unit reply; it stops the run and sends no reply.
        case WM_PCCOMM_UNIT_STOP:
            OperationStopRun(f, 0);
            return 0;
        // Unknown numbers get no reply.
        default:
            return 0;
    }
    if (refuse) {
        // A refusal sends only the error record.
        SendRemoteError(f, refuse);
        return 0;
    }
    // The rows whose reply is the code and the field (or only the code) as received.
    if (!body[0] && code[0]) {
        // C rows get only their code, as "C0,"; on other rows a null field echoes as empty, as
        // "S0,,".
        if (code[0] == 'C') std::snprintf(body, sizeof body, "%s,", code);
        else Body(body, code, field ? field : "");
    }
    SendRemoteReply(f, body);
    return 0;
}
