#ifndef CARGOHOLD_UI_STATUSBAR_H
#define CARGOHOLD_UI_STATUSBAR_H

#include "app/optionchangeeventhandler.h"
#include "state/state.h"

#include <wx/statbmp.h>
#include <wx/statusbr.h>

#include <cstdint>
#include <map>
#include <vector>

// A status bar that keeps its own copy of the field widths and gives the last field room for the size grip.
// GUI thread only.
class wxStatusBarEx : public wxStatusBar {
public:
    explicit wxStatusBarEx(wxWindow* parent);

    void SetFieldsCount(int number = 1, const int* widths = nullptr) override;
    // Leaves a field that already shows the text alone (hides the toolkit's non-virtual one).
    void SetStatusText(const wxString& text, int number = 0);
    void SetStatusWidths(int n, const int widths[]) override;
    // A negative field counts from the end (-1 is the last).
    virtual void SetFieldWidth(int field, int width);

    // The width a field was given, before the grip allowance.
    int GetStoredFieldWidth(int field) const;

protected:
    // Marks only the field for repainting with the window's next frame. The toolkit's own also paints at once,
    // which, with a field that changes for every file the queue moves, painted the whole window each time.
    void DoUpdateStatusText(int number) override;
    void ApplyWidths();

    std::vector<int> m_fieldWidths;
    wxWindow* m_owner;
};

// Places small child windows inside fields, right to left in ascending key order, again on every size
// change and width change. GUI thread only.
class CWidgetsStatusBar : public wxStatusBarEx {
public:
    explicit CWidgetsStatusBar(wxWindow* parent);

    // A negative field counts from the end. Replaces the key's earlier entry.
    void AddChild(int field, int key, wxWindow* child);
    // Forgets the entry; the window itself stays.
    void RemoveChild(int key);
    void SetFieldWidth(int field, int width) override;

protected:
    void PositionChildren(int field);
    void PositionAllChildren();

private:
    void OnSize(wxSizeEvent& event);

    struct Child {
        wxWindow* window;
        int field;
    };
    std::map<int, Child> m_children;
};

class CStatusBar;

// A clickable icon of the status bar; both button releases go to the bar. GUI thread only.
class CIndicator : public wxStaticBitmap {
public:
    CIndicator(CStatusBar* owner, const wxBitmap& bitmap);

private:
    CStatusBar* m_owner;
};

// The main window's status bar: messages, the queue size, the activity lamps, and icons for the transfer type,
// the speed limits and an encrypted connection that follow the options and the current tab. Created by the
// main frame. GUI thread only.
class CStatusBar : public CWidgetsStatusBar, public COptionChangeEventHandler, public CStateEventHandler {
public:
    explicit CStatusBar(wxWindow* parent);
    ~CStatusBar() override;

    enum { fieldMessage = 0, fieldQueueSize = 1, fieldControls = 2, fieldCount = 3 };
    // Keys of the child windows: the two lamps in the last field, the indicators in the first.
    enum { keyLedSend = 0, keyLedReceive = 1, keySpeedLimits = 2, keyTransferType = 3, keyEncryption = 4 };

    // Called by the transfer queue whenever its totals change.
    void DisplayQueueSize(std::int64_t totalSize, bool hasUnknown);

    void OnOptionChanged(unsigned int option) override;
    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

    void OnHandleLeftClick(wxWindow* indicator);
    void OnHandleRightClick(wxWindow* indicator);

    // The indicators now shown; null when absent.
    CIndicator* GetTransferTypeIndicator() const { return m_transferTypeIndicator; }
    CIndicator* GetEncryptionIndicator() const { return m_encryptionIndicator; }
    CIndicator* GetSpeedLimitsIndicator() const { return m_speedLimitsIndicator; }

private:
    void UpdateSizeFormat();
    void MeasureQueueSizeWidth();
    void DisplayDataType();
    void DisplayEncrypted();
    void UpdateSpeedLimitsIcon();
    // Drops the key's indicator from the bar and destroys it.
    void RemoveIndicator(int key, CIndicator*& indicator);
    // The current tab's server, or null.
    const CServerRecord* CurrentServer() const;

    void OnSpeedLimitsEnable(wxCommandEvent& event);
    void OnSpeedLimitsConfigure(wxCommandEvent& event);
    void ShowSpeedLimitsDialog();

    std::int64_t m_size = 0;
    bool m_hasUnknownFiles = false;
    int m_sizeFormat = 1;
    bool m_sizeFormatThousandsSep = true;
    int m_sizeFormatDecimalPlaces = 1;

    CIndicator* m_transferTypeIndicator = nullptr;
    CIndicator* m_encryptionIndicator = nullptr;
    CIndicator* m_speedLimitsIndicator = nullptr;
};

#endif
