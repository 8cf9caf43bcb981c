#ifndef CARGOHOLD_UI_LED_H
#define CARGOHOLD_UI_LED_H

#include <wx/bitmap.h>
#include <wx/timer.h>
#include <wx/window.h>

// One activity lamp of the status bar: direction 0 lights while bytes are sent, 1 while they are received.
// A flash lights it; a 100 ms timer asks the engine whether the direction stayed active and darkens it at the
// first tick without activity. Repaints only on changes. GUI thread only.
class CLed : public wxWindow {
public:
    CLed(wxWindow* parent, unsigned int index);
    ~CLed() override;

    void Flash();
    void Set();
    void Unset();

    bool IsLit() const { return m_lit; }
    bool IsLoaded() const { return m_loaded; }

    static constexpr int size = 11;

private:
    void OnPaint(wxPaintEvent& event);
    void OnTimer(wxTimerEvent& event);

    int m_index;
    bool m_lit = false;
    bool m_loaded = false;
    wxBitmap m_litBitmap;
    wxBitmap m_darkBitmap;
    wxTimer m_timer;
};

#endif
