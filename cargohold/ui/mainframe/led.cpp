/*
 * Cuts the lit and the dark picture of one lamp out of a shared image at construction; from then
 * on only the choice between them changes. A running timer marks an ongoing flash, so further
 * calls of Flash() during it do nothing, and without the image a flash never starts.
 */
#include "mainframe/led.h"

#include "app/startupdirs.h"
#include "engineprivate.h"

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/log.h>

CLed::CLed(wxWindow* parent, unsigned int index)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(size, size), 0, L"panel"), m_index(index == 1 ? 1 : 0),
      m_timer(this) {
    SetMinSize(wxSize(size, size));
    wxImage image;
    {
        wxLogNull noLog;
        image.LoadFile(CStartupDirs::GetResourcesDir() + L"leds.png", wxBITMAP_TYPE_PNG);
    }
    // Each lamp has its own row, lit picture left, dark right. With a size of 11, index 1 needs at
    // least 22 by 22 pixels; a smaller or missing image leaves the lamp blank.
    if (image.IsOk() && image.GetWidth() >= 2 * size && image.GetHeight() >= (m_index + 1) * size) {
        m_litBitmap = wxBitmap(image.GetSubImage(wxRect(0, m_index * size, size, size)));
        m_darkBitmap = wxBitmap(image.GetSubImage(wxRect(size, m_index * size, size, size)));
        m_loaded = true;
    }
    Bind(wxEVT_PAINT, &CLed::OnPaint, this);
    Bind(wxEVT_TIMER, &CLed::OnTimer, this);
}

CLed::~CLed() {
    m_timer.Stop();
}

void CLed::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    if (m_loaded)
        dc.DrawBitmap(m_lit ? m_litBitmap : m_darkBitmap, 0, 0, true);
}

void CLed::Set() {
    if (m_lit)
        return;
    m_lit = true;
    Refresh();
}

void CLed::Unset() {
    if (!m_lit)
        return;
    m_lit = false;
    Refresh();
}

void CLed::Flash() {
    if (!m_loaded || m_timer.IsRunning())
        return;
    Set();
    m_timer.Start(100);
}

void CLed::OnTimer(wxTimerEvent& event) {
    if (!m_timer.IsRunning())
        return;
    if (&event.GetTimer() != &m_timer) {
        event.Skip();
        return;
    }
    // The question also clears the engine's flag, so a single burst keeps the lamp lit for one more tick.
    if (CWharfsideEnginePrivate::IsActive(m_index))
        return;
    Unset();
    m_timer.Stop();
}
