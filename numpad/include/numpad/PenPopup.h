// A borderless modal popup that draws itself and follows the pen (the keypad, the lock screen's
// question). T, which befriends CPenPopup<T>, gives:
//   Init(HWND) on WM_INITDIALOG; Paint(); OnPenDown, OnPenMove, OnPenUp(x, y);
//   OnClose() once the dialog was told to end; OnDestroy() before the window lets go of T;
//   OnTimer(), whose answer is the message's.
#pragma once
#include <windows.h>

#include <vector>

#include "qrx/dialogkit.h"

template <class T>
class CPenPopup {
public:
    // Runs popup on an empty popup template until it ends: the dialog's result. The caller owns popup.
    static INT_PTR Run(T* popup, HINSTANCE instance, HWND parent) {
        const std::vector<WORD> tpl = BuildDialogTemplate(KitTemplate{u"POPUP_DIALOG", 0, 0, nullptr, 0, {}, WS_POPUP});
        return DialogBoxIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(tpl.data()), parent, Proc,
                                       reinterpret_cast<LPARAM>(popup));
    }

private:
    static INT_PTR CALLBACK Proc(HWND hDlg, UINT msg, WPARAM, LPARAM lParam) {
        auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(hDlg, GWLP_USERDATA));
        if (msg == WM_INITDIALOG) {
            self = reinterpret_cast<T*>(lParam);
            SetWindowLongPtrW(hDlg, GWLP_USERDATA, lParam);
            self->Init(hDlg);
            InvalidateRect(hDlg, nullptr, FALSE);
            return 1;
        }
        if (!self) return 0;
        const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        switch (msg) {
            case WM_PAINT:
                self->Paint();
                return 1;
            case WM_CLOSE:
                EndDialog(hDlg, 0);
                self->OnClose();
                return 1;
            case WM_DESTROY:
                self->OnDestroy();
                SetWindowLongPtrW(hDlg, GWLP_USERDATA, 0);
                return 0;
            case WM_TIMER:
                return self->OnTimer();
            case WM_CTLCOLORDLG:
                return reinterpret_cast<INT_PTR>(GetStockObject(HOLLOW_BRUSH));
            case WM_LBUTTONDOWN:
                self->OnPenDown(x, y);
                return 1;
            case WM_MOUSEMOVE:
                self->OnPenMove(x, y);
                return 1;
            case WM_LBUTTONUP:
                self->OnPenUp(x, y);
                return 1;
            default:
                return 0;
        }
    }
};
