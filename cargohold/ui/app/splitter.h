#ifndef CARGOHOLD_UI_SPLITTER_H
#define CARGOHOLD_UI_SPLITTER_H

#include <wx/splitter.h>

// The splitter of every split of the main window. Over the toolkit's it keeps a relative sash position across
// resizes (gravity 0.5), a distance from the far edge (gravity 1.0), a soft minimum for both panes, and the
// sash position while unsplit for the next split. GUI thread only.
class CSplitterWindowEx : public wxSplitterWindow {
public:
    CSplitterWindowEx();
    CSplitterWindowEx(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxDefaultSize, long style = wxSP_3D,
                      const wxString& name = L"splitterWindow");

    // Position 0 takes the relative position (gravity 0.5) or the position kept while unsplit.
    bool SplitVertically(wxWindow* window1, wxWindow* window2, int sashPosition = 0) override;
    bool SplitHorizontally(wxWindow* window1, wxWindow* window2, int sashPosition = 0) override;
    bool Unsplit(wxWindow* toRemove = nullptr);
    void Initialize(wxWindow* window);

    void SetMinimumPaneSize(int minSize, int softMinSize = -1);
    int GetSoftMinimumPaneSize() const { return m_softMinPaneSize; }

    void SetRelativeSashPosition(double fraction);
    double GetRelativeSashPosition() const { return m_relativeSashPosition; }

    // With gravity 1.0 negative positions count from the far edge; 0 means half the size.
    void SetSashPosition(int position);
    int GetSashPosition() const;

protected:
    int OnSashPositionChanging(int newSashPosition) override;

private:
    void OnSize(wxSizeEvent& event);
    int SplitSize() const;
    int ResolveSplitPosition(int sashPosition, bool vertical) const;

    double m_relativeSashPosition = 0.5;
    int m_softMinPaneSize = -1;
    int m_lastSashPosition = -1;

    wxDECLARE_DYNAMIC_CLASS(CSplitterWindowEx);
    wxDECLARE_EVENT_TABLE();
};

#endif
