/*
 * Draws one transfer's status line: elapsed time, time left, progress bar and bytes, or a sentence
 * while there is no transfer status. OnTimer polls the engine every 100 ms and hands the result to
 * SetTransferStatus, which updates the model and asks the throttle for a repaint. Painting goes
 * through a bitmap kept between paints: DrawChangedParts compares the model's values with those
 * last drawn and redraws only the columns that differ, then OnPaint copies from the bitmap to the
 * window. Place and Park bring the line into view and take it out again, and a parked line
 * requests no repaints.
 */
#include "queue/statuslinectrl.h"

#include "app/options.h"
#include "engine.h"
#include "queue/queueprocessor.h"

#include <wx/datetime.h>
#include <wx/dcclient.h>
#include <wx/listctrl.h>
#include <wx/settings.h>

#include <algorithm>

bool CStatusLineCtrl::s_offsetsKnown = false;
int CStatusLineCtrl::s_textHeight = 0;
int CStatusLineCtrl::s_elapsedEnd = 0;
int CStatusLineCtrl::s_leftEnd = 0;
int CStatusLineCtrl::s_barLeft = 0;
int CStatusLineCtrl::s_bytesLeft = 0;

namespace {

// Without an options object this answers off, whereas ThousandsSeparator below answers on.
bool OptionOn(unsigned int id) {
    COptions* options = COptions::Instance();
    return options && options->GetOptionNumber(id) != 0;
}

bool ThousandsSeparator() {
    COptions* options = COptions::Instance();
    return !options || options->GetOptionNumber(OPTION_SIZE_USETHOUSANDSEP) != 0;
}

} // namespace

CStatusLineCtrl::CStatusLineCtrl(wxWindow* listWindow, CItemSizeReceiver* queueView, t_EngineData* engineData,
                                 const wxRect& rect, CStatusLineModel::Clock clock)
    : wxWindow(listWindow, wxID_ANY, rect.GetPosition(), rect.GetSize(), 0, L"panel"), m_queueView(queueView),
      m_engineData(engineData), m_model(clock), m_timer(this),
      m_repaint(CRepaintThrottle::statusLineInterval, clock), m_repaintTimer(this) {
    // The font must be set before InitFieldOffsets, which measures its texts with it.
    SetFont(listWindow->GetFont());
    SetForegroundColour(listWindow->GetForegroundColour());
    SetBackgroundColour(listWindow->GetBackgroundColour());
    SetBackgroundStyle(wxBG_STYLE_CUSTOM);
    InitFieldOffsets(this);
    Bind(wxEVT_PAINT, &CStatusLineCtrl::OnPaint, this);
    Bind(wxEVT_TIMER, &CStatusLineCtrl::OnTimer, this, m_timer.GetId());
    // Both timers send their events to this window, so each handler is bound to its own timer's
    // id.
    Bind(
        wxEVT_TIMER,
        [this](wxTimerEvent&) {
            // Clears the pending mark. Without it Request would answer -1 from then on and the
            // repaint timer would not be started again.
            m_repaint.Drawn();
            Refresh(false);
        },
        m_repaintTimer.GetId());
    Bind(wxEVT_ERASE_BACKGROUND, &CStatusLineCtrl::OnEraseBackground, this);
    SetTransferStatus(nullptr);
}

CStatusLineCtrl::~CStatusLineCtrl() {
    // The size the engine learned stays with the item, through the queue so its totals follow.
    const auto& status = m_model.Status();
    if (status && status->totalSize >= 0 && m_engineData && m_engineData->pItem &&
        m_engineData->pItem->GetType() == QUEUEITEM_FILE && m_queueView)
        m_queueView->UpdateItemSize(m_engineData->pItem, status->totalSize);
    m_timer.Stop();
    // A bitmap must not be destroyed while a DC still has it selected, so it is released before
    // the members go.
    if (m_dc)
        m_dc->SelectObject(wxNullBitmap);
}

// Measures once, with the font of the first line created; later lines share the result, so the
// columns of all lines align.
void CStatusLineCtrl::InitFieldOffsets(wxWindow* window) {
    if (s_offsetsKnown)
        return;
    s_offsetsKnown = true;
    // A span of 100 hours, so the hours take three digits.
    const wxTimeSpan span = wxTimeSpan::Milliseconds(360000000);
    const wxSize elapsed = window->GetTextExtent(span.Format(_("%H:%M:%S elapsed")));
    const wxSize left = window->GetTextExtent(span.Format(_("%H:%M:%S left")));
    s_textHeight = elapsed.y;
    // With texts 100 and 80 pixels wide, the elapsed column ends at 150, the time left at 250, the
    // bar starts at 270 and the bytes at 392. The 122 pixels between the last two hold the 102
    // pixel bar and a gap of 20.
    s_elapsedEnd = elapsed.x + 50;
    s_leftEnd = s_elapsedEnd + 20 + left.x;
    s_barLeft = s_leftEnd + 20;
    s_bytesLeft = s_leftEnd + 142;
}

void CStatusLineCtrl::SetTransferStatus(const CTransferStatus* status) {
    if (status) {
        m_model.SetStatus(status);
        if (!m_timer.IsRunning())
            m_timer.Start(100);
    } else {
        const auto& current = m_model.Status();
        // Must come before SetStatus(nullptr), which drops the status that holds the size. A
        // negative total is not passed on.
        if (current && current->totalSize >= 0 && m_engineData && m_engineData->pItem &&
            m_engineData->pItem->GetType() == QUEUEITEM_FILE && m_queueView)
            m_queueView->UpdateItemSize(m_engineData->pItem, current->totalSize);
        m_model.SetStatus(nullptr);
        const int state = m_engineData ? m_engineData->state : 0;
        const wxString server = m_engineData ? m_engineData->lastServer.FormatServer() : wxString();
        m_statusText = CStatusLineModel::SentenceForState(state, server);
        if (m_timer.IsRunning())
            m_timer.Stop();
    }
    // Drawn when painted: a line out of view or in a hidden queue costs nothing, and statuses that come faster
    // than the window paints are drawn once.
    RequestRepaint();
}

void CStatusLineCtrl::RequestRepaint() {
    // A parked line is drawn when it is placed again.
    if (!m_placed)
        return;
    // With the interval of 100, a change at clock 1234 after a drawing at 1200 waits 66 ms and is
    // drawn at 1300. An answer of -1 needs no action, because the timer is already running.
    const int wait = m_repaint.Request();
    if (wait == 0)
        Refresh(false);
    else if (wait > 0)
        m_repaintTimer.StartOnce(wait);
}

void CStatusLineCtrl::Place(const wxRect& rect) {
    if (GetRect() != rect)
        SetSize(rect);
    m_placed = true;
    // Polling stops while parked, so it resumes here. If the engine has no transfer status, the
    // first tick shows the sentence and stops the timer again.
    if (!m_timer.IsRunning())
        m_timer.Start(100);
}

void CStatusLineCtrl::Park() {
    m_timer.Stop();
    // Placing it again draws what changed meanwhile.
    if (m_repaint.Pending()) {
        // Stopping the timer alone would leave the throttle pending with nothing to end it, and
        // the line would request no repaint after being placed again.
        m_repaintTimer.Stop();
        m_repaint.Drawn();
    }
    if (!m_placed)
        return;
    m_placed = false;
    const wxSize size = GetSize();
    Move(0, -size.y - 64);
}

void CStatusLineCtrl::OnTimer(wxTimerEvent&) {
    if (!m_engineData || !m_engineData->pEngine) {
        m_timer.Stop();
        return;
    }
    CTransferStatus status;
    bool changed = false;
    if (!m_engineData->pEngine->GetTransferStatus(status, changed)) {
        SetTransferStatus(nullptr);
        return;
    }
    if (!changed) {
        // Nothing new to show, so polling pauses until SetTransferStatus or Place starts the timer
        // again.
        m_timer.Stop();
        return;
    }
    // Directory listings also report a status, but only a file transfer that moved data counts as
    // progress of its item.
    if (status.madeProgress && !status.list && m_engineData->pItem &&
        m_engineData->pItem->GetType() == QUEUEITEM_FILE)
        m_engineData->pItem->NoteProgress(status.startOffset, status.currentOffset);
    SetTransferStatus(&status);
}

void CStatusLineCtrl::OnPaint(wxPaintEvent&) {
    wxPaintDC paintDc(this);
    const wxSize size = GetClientSize();
    DrawChangedParts();
    if (!m_dc)
        return;
    // The whole exposed area is copied, not just what DrawChangedParts redrew, because an
    // uncovered part may need pixels drawn long before.
    wxRect box = GetUpdateRegion().GetBox();
    if (box.IsEmpty())
        box = wxRect(size);
    paintDc.Blit(box.x, box.y, box.width, box.height, m_dc.get(), box.x, box.y);
}

wxRect CStatusLineCtrl::DrawChangedParts() {
    const wxSize size = GetClientSize();
    if (size.x <= 0 || size.y <= 0)
        return wxRect();
    int parts = 0;
    bool fresh = false;
    if (!m_image || m_image->GetSize() != size) {
        // The old bitmap is deselected before it is replaced. The new one has no content yet, so
        // every part must be drawn, whether its value changed or not.
        if (m_dc)
            m_dc->SelectObject(wxNullBitmap);
        m_image = std::make_unique<wxBitmap>(size);
        m_dc = std::make_unique<wxMemoryDC>(*m_image);
        parts = allParts;
        fresh = true;
    }
    wxMemoryDC& dc = *m_dc;
    const int textY = (size.y - s_textHeight) / 2;

    const auto& status = m_model.Status();
    std::int64_t elapsedMs = 0;
    int percent = -1;
    int tenths = -1;
    if (status) {
        // A set m_lastSentence means the bitmap shows a sentence across the columns, so all of
        // them are drawn over it.
        if (m_lastSentence) {
            m_lastSentence.reset();
            parts = allParts;
        }
        elapsedMs = m_model.ElapsedMilliseconds();
        // Compared in whole seconds: 2100 and 2900 ms both give 2, so the polls within one second
        // leave this column alone.
        const int elapsed = static_cast<int>(elapsedMs / 1000);
        if (elapsed != m_lastElapsed) {
            m_lastElapsed = elapsed;
            parts |= elapsedPart;
        }
        const std::int64_t rate = m_model.GetRate(elapsedMs, OptionOn(OPTION_SPEED_DISPLAY));
        const int left = m_model.TimeLeft(elapsedMs, rate);
        if (left != m_lastLeft) {
            m_lastLeft = left;
            parts |= leftPart;
        }
        const wxString bytesAndRate = m_model.BytesAndRateText(elapsedMs, rate, ThousandsSeparator());
        if (bytesAndRate != m_lastBytesAndRate) {
            m_lastBytesAndRate = bytesAndRate;
            parts |= bytesPart;
        }
        m_model.Percentage(percent, tenths);
        if (percent != m_lastPercent || tenths != m_lastTenths) {
            m_lastPercent = percent;
            m_lastTenths = tenths;
            parts |= barPart;
        }
    } else {
        if (!m_lastSentence || *m_lastSentence != m_statusText || fresh) {
            dc.SetFont(GetFont());
            dc.SetPen(wxPen(GetBackgroundColour()));
            dc.SetBrush(wxBrush(GetBackgroundColour()));
            dc.SetTextForeground(GetForegroundColour());
            dc.DrawRectangle(0, 0, size.x, size.y);
            dc.DrawText(m_statusText, 50, textY);
            m_lastSentence = std::make_unique<wxString>(m_statusText);
            // What the parts showed is gone.
            m_lastElapsed = -1;
            // Values that differ from a real result, so the next status redraws. For the
            // percentage -1 will not do, as it already stands for "no bar".
            m_lastLeft = -2;
            m_lastBytesAndRate.clear();
            m_lastPercent = -2;
            m_lastTenths = -2;
            ++m_paintCount;
            return wxRect(size);
        }
        return wxRect();
    }

    if (!parts)
        return wxRect();
    wxRect changed;
    {
        ++m_paintCount;
        dc.SetFont(GetFont());
        dc.SetPen(wxPen(GetBackgroundColour(), 1, wxPENSTYLE_SOLID));
        dc.SetBrush(wxBrush(GetBackgroundColour(), wxBRUSHSTYLE_SOLID));
        dc.SetTextForeground(GetForegroundColour());
        if (parts & elapsedPart) {
            changed.Union(wxRect(0, 0, s_elapsedEnd, size.y));
            dc.DrawRectangle(0, 0, s_elapsedEnd, size.y);
            const wxString text = CStatusLineModel::ElapsedText(elapsedMs);
            // Right-aligned to the column's end, so a longer text grows to the left and the
            // neighbouring column stays put.
            dc.DrawText(text, s_elapsedEnd - dc.GetTextExtent(text).x, textY);
        }
        if (parts & leftPart) {
            changed.Union(wxRect(s_elapsedEnd, 0, s_leftEnd - s_elapsedEnd, size.y));
            dc.DrawRectangle(s_elapsedEnd, 0, s_leftEnd - s_elapsedEnd, size.y);
            const wxString text = CStatusLineModel::TimeLeftText(m_lastLeft);
            dc.DrawText(text, s_leftEnd - dc.GetTextExtent(text).x, textY);
        }
        // No value of its own sets this bit; the gap is cleared only when everything is redrawn,
        // to remove what a sentence left there.
        if (parts & gapPart) {
            changed.Union(wxRect(s_leftEnd, 0, s_barLeft - s_leftEnd, size.y));
            dc.DrawRectangle(s_leftEnd, 0, s_barLeft - s_leftEnd, size.y);
        }
        if (parts & bytesPart) {
            changed.Union(wxRect(s_bytesLeft, 0, std::max(0, size.x - s_bytesLeft), size.y));
            dc.DrawRectangle(s_bytesLeft, 0, size.x - s_bytesLeft, size.y);
            dc.DrawText(m_lastBytesAndRate, s_bytesLeft, textY);
        }
        // Comes last because DrawProgressBar leaves its own pen and brush set. At -1 the column is
        // only cleared, which also removes an earlier bar.
        if (parts & barPart) {
            changed.Union(wxRect(s_barLeft, 0, s_bytesLeft - s_barLeft, size.y));
            dc.DrawRectangle(s_barLeft, 0, s_bytesLeft - s_barLeft, size.y);
            if (percent != -1)
                DrawProgressBar(dc, s_barLeft, 1, size.y - 2, percent, tenths);
        }
    }
    return fresh ? wxRect(size) : changed;
}

void CStatusLineCtrl::DrawProgressBar(wxDC& dc, int x, int y, int height, int percent, int tenths) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    // The inside is 100 pixels wide, one per percent. At 30 the grey starts at x + 31 and runs to
    // x + 101, where the frame drawn later covers its last column.
    dc.DrawRectangle(x + 1 + percent, y + 1, 101 - percent, height - 2);
    if (percent && height > 2) {
        // Bright green in the middle, half as bright at the edges.
        const int half = (height + 1) / 2;
        // Each step draws one line above and one below the middle, moving outwards. For a height
        // of 18, half is 9: the green falls from 255 to 128 and the lines fill rows y + 1 to y +
        // 16, inside the frame.
        for (int k = 0; k < half; ++k) {
            const int green = half > 1 ? 255 - (127 * k) / (half - 1) : 255;
            dc.SetPen(wxPen(wxColour(0, static_cast<unsigned char>(green), 0)));
            dc.DrawLine(x + 1, y + half - k, x + 1 + percent, y + half - k);
            dc.DrawLine(x + 1, y + height - half - 1 + k, x + 1 + percent, y + height - half - 1 + k);
        }
    }
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(x, y, 102, height);

    const wxString text = CStatusLineModel::PercentText(tenths);
    const wxSize extent = dc.GetTextExtent(text);
    // Drawn after fill and frame so it stays readable on top; 51 is the middle of the 102 pixel
    // frame.
    dc.DrawText(text, x + 51 - extent.x / 2, y + height / 2 - extent.y / 2);
}
